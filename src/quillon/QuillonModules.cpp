// The service's module table and request table: a work module joins the service by adding its
// functions here.
#include "quillon/address/HelperAddress.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/console/HelperRemoteLog.h"
#include "quillon/console/HelperTelnet.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/HelperFSM.h"
#include "quillon/core/Quillon.h"
#include "quillon/core/QuillonModule.h"
#include "quillon/driver/HelperDriver.h"
#include "quillon/execute/HelperExecute.h"
#include "quillon/flush/HelperFlush.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/suffix/HelperDnsSuffix.h"
#include "quillon/util/HelperUtils.h"

#include <iterator>

namespace {

// Logging, the event base and addresses come up before any listener (addresses after the base, as
// those of clients that still run are watched again); the state wake-up last.
const QuillonModuleInit initFunctions[] = {
    helper_eventlog_init, // event-log reporter
    helper_event_init,    // the event base
    helper_module_nop,    // network start (nothing to do here)
    helper_address_init,  // address watch list
    helper_secret_init,   // the shared secret's file, made at the first start
    helper_module_nop,    //
    helper_client_init,   // client listener
    helper_remote_init,   // UDP log receiver
    helper_telnet_init,   // console
    helper_command_init,  // request table
    helper_module_nop,    //
    helper_counter_init,  // counters
    helper_fsm_init,      // wake-up pair
};

// Request handling stops first, the addresses are released fourth, the event log goes last.
const QuillonModuleEnd endFunctions[] = {
    helper_command_fini,   // request table
    helper_flush_fini,     // flush module's pending requests
    helper_execute_fini,   // execute module's pending commands
    helper_install_fini,   // driver installation's copy and queue
    helper_address_fini,   // release of every watched address
    helper_module_end_nop, //
    helper_client_fini,    // client listener and connections
    helper_remote_fini,    // UDP log receiver
    helper_telnet_fini,    // console
    helper_counter_fini,   // counters
    helper_fsm_fini,       // wake-up pair
    helper_module_end_nop, //
    helper_event_fini,     // the event base, once nothing uses it
    helper_eventlog_fini,  // event-log reporter
};

const ModuleTable table = {initFunctions, static_cast<unsigned>(std::size(initFunctions)), endFunctions,
                           static_cast<unsigned>(std::size(endFunctions))};

} // namespace

const ModuleTable& quillon_module_table() {
    return table;
}

const HelperCommandEntry helper_command_table[] = {
    {HELPER_MSG_INSTALL_DRIVER, helper_install_driver},
    {HELPER_MSG_NOP, helper_command_nop},
    {HELPER_MSG_FLUSH, helper_flush},
    {HELPER_MSG_ACQUIRE_IP, helper_acquire},
    {HELPER_MSG_RELEASE_IP, helper_release},
    {HELPER_MSG_EXECUTE, helper_execute},
    {HELPER_MSG_ADD_DNS_SUFFIX, helper_add_dns_suffix},
    {HELPER_MSG_REMOVE_DNS_SUFFIX, helper_remove_dns_suffix},
};
const unsigned helper_command_table_size = static_cast<unsigned>(std::size(helper_command_table));
