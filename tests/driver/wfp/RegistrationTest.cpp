// test-label: unit
// The callouts and filters the driver gives the engine, with the engine running or stopped at
// load, and what unload takes back, in order.
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/wfp/FilterEngine.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/entry/WfpDriverEntry.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/wfp/LoadedWfpDriver.h"
#include "support/FlowValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zoclient::fixture::ipv4;
using zoclient::fixture::LoadedWfpDriver;
using zoclient::fixture::SimController;
using namespace kshim;

// Loads the driver into a simulated filter engine and compares what it registered, added and later
// removed with fixed tables. The three tables run in parallel: one index stands for a callout, its
// filter and their layer. A key reported by the engine is turned into that index, so the order in
// which the driver adds its objects does not matter. The engine's journal gives the order of the
// unload, and the last test makes one engine operation fail per case and expects nothing to
// remain.
const std::vector<std::string> calloutKeys = {
    "{A9D4AAFB-968A-472A-A79F-A3C49A3C6F48}", "{A9D4AAFB-968A-472A-B79F-A3C49A3C6F49}",
    "{A9D4AAFB-968A-472A-C79F-A3C49A3C6F4A}", "{A9D4AAFB-968A-472A-E79F-A3C49A3C6F4C}"};
const std::vector<std::string> filterKeys = {
    "{9ED061CB-8B05-4F32-80F0-6FB5973AEE5B}", "{9ED061CB-8B05-4F32-90F0-6FB5973AEE5C}",
    "{9ED061CB-8B05-4F32-A0F0-6FB5973AEE5D}", "{9ED061CB-8B05-4F32-C0F0-6FB5973AEE5F}"};
// Pointers to the layer GUIDs, in the order of the two key tables above; a new entry belongs at
// the same position in each table.
const std::vector<const GUID*> layers = {&FWPM_LAYER_OUTBOUND_TRANSPORT_V4, &FWPM_LAYER_INBOUND_TRANSPORT_V4,
                                         &FWPM_LAYER_ALE_AUTH_CONNECT_V4,
                                         &FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4};

// Compares keys by their text form. An unknown key gives keys.size(), which is 4 for these tables,
// so the callers' check against 4 stops the test before a table is read out of range.
size_t indexOf(const std::vector<std::string>& keys, const GUID& key) {
    for (size_t index = 0; index < keys.size(); ++index)
        if (keys[index] == FilterEngine::keyText(key))
            return index;
    return keys.size();
}

TEST(WfpRegistration, AddsTheFourCalloutsAndFourFiltersInOneTransaction) {
    LoadedWfpDriver loaded;
    ASSERT_EQ(loaded.loadStatus, STATUS_SUCCESS);
    const std::vector<FWPM_CALLOUT> callouts = loaded.engine.addedCallouts();
    ASSERT_EQ(callouts.size(), 4u);
    for (const FWPM_CALLOUT& callout : callouts) {
        const size_t index = indexOf(calloutKeys, callout.calloutKey);
        ASSERT_LT(index, 4u);
        EXPECT_EQ(callout.applicableLayer, *layers[index]);
        EXPECT_STREQ(callout.displayData.name, "Tarnhollow VPN Callout");
        EXPECT_STREQ(callout.displayData.description,
                     "Intercepts in-out-Connect-Accept, Callout that manages traffic via the VPN tunnel.");
    }
    const std::vector<FWPM_FILTER> filters = loaded.engine.addedFilters();
    ASSERT_EQ(filters.size(), 4u);
    for (const FWPM_FILTER& filter : filters) {
        const size_t index = indexOf(filterKeys, filter.filterKey);
        ASSERT_LT(index, 4u);
        // The filter has to name the callout of its own index: the third filter, for instance,
        // must point at the third callout, and both sit at the connect layer.
        EXPECT_EQ(FilterEngine::keyText(filter.calloutKey), calloutKeys[index]);
        EXPECT_EQ(filter.layerKey, *layers[index]);
        EXPECT_EQ(filter.actionType, 0x5003u);
        // Without conditions a filter matches whatever passes its layer, so the choice of traffic
        // is left to the callout.
        EXPECT_EQ(filter.numFilterConditions, 0u);
        EXPECT_EQ(filter.subLayerKey, GUID{});
        EXPECT_STREQ(filter.displayData.name, "Tarnhollow VPN Filter");
        EXPECT_STREQ(filter.displayData.description, "Filter that manages traffic via the VPN tunnel.");
    }
    // Registering a callout's functions and adding the callout object to the engine are separate
    // steps, so the registered ones are counted as well.
    EXPECT_EQ(loaded.engine.registeredCallouts().size(), 4u);
}

TEST(WfpRegistration, UnloadDeletesFiltersThenCalloutsThenUnregisters) {
    LoadedWfpDriver loaded;
    // The load has already written to the journal, so its length is noted here and the unload is
    // judged by the entries after it.
    const size_t before = loaded.engine.journal().size();
    EXPECT_EQ(loaded.unload(), 0u);
    const std::vector<std::string> journal = loaded.engine.journal();
    ASSERT_EQ(journal.size(), before + 12);
    for (size_t step = 0; step < 12; ++step) {
        const std::string& entry = journal[before + step];
        // Steps 0 to 3 delete the filters, 4 to 7 the callouts, and 8 to 11 unregister. Filters
        // refer to callouts, so they have to go first.
        const char* kind = step < 4 ? "delete filter " : step < 8 ? "delete callout " : "unregister ";
        EXPECT_EQ(entry.rfind(kind, 0), 0u) << entry;
    }
    EXPECT_TRUE(loaded.engine.addedCallouts().empty());
    EXPECT_TRUE(loaded.engine.addedFilters().empty());
    EXPECT_TRUE(loaded.engine.registeredCallouts().empty());
    // The twelve entries checked above leave no room for injection handles, so their release is
    // checked by the count.
    EXPECT_EQ(loaded.engine.injectionHandleCount(), 0u);
}

// With the engine stopped, the load still succeeds and registers its four callouts but adds no
// filters, and the controller can activate the driver and query it as usual.
TEST(WfpRegistration, WithTheEngineStoppedTheDriverLoadsAnswersAndInterceptsNothing) {
    LoadedWfpDriver loaded(false);
    ASSERT_EQ(loaded.loadStatus, STATUS_SUCCESS);
    EXPECT_TRUE(loaded.engine.addedFilters().empty());
    EXPECT_EQ(loaded.engine.registeredCallouts().size(), 4u);
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    EXPECT_EQ(controller.queryStatus(), 0u);
    // Starting the engine afterwards changes nothing for this flow: the connect gets no verdict
    // and no request reaches the controller.
    loaded.engine.setServiceState(FWPM_SERVICE_RUNNING);
    const zoclient::wfp::test::FlowEnds flow{6, {ipv4(10, 0, 0, 5), 40000}, {ipv4(10, 20, 0, 1), 80}};
    EXPECT_FALSE(loaded.engine.connect(zoclient::wfp::test::valuesOf(flow, FWPS_LAYER_ALE_AUTH_CONNECT_V4),
                                       zoclient::wfp::test::metadataOf(flow)));
    EXPECT_FALSE(controller.nextRequest());
}

// Any failure inside the transaction aborts it: nothing is left in the engine and the load fails.
class WfpRegistrationFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(WfpRegistrationFailure, AbortsTheTransaction) {
    // The engine is built by hand here, because the failure must be arranged before the driver is
    // loaded. The clock comes first and so outlives the engine.
    kshim::SimulatedClockScope clock;
    zoclient::fixture::SimEngine engine;
    engine.failOperation(GetParam(), std::string(GetParam()) == "add filter" ? 3 : 1);
    DriverObject* driver = nullptr;
    const NTSTATUS status = loadDriver(zoclient::wfp::DriverEntry, "zoclient", &driver);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(driver, nullptr);
    EXPECT_TRUE(engine.addedCallouts().empty());
    EXPECT_TRUE(engine.addedFilters().empty());
    EXPECT_TRUE(engine.registeredCallouts().empty());
    // A failed load must also give back its pool memory, and a count of zero under the driver's
    // tag shows that it did.
    EXPECT_EQ(KPool::instance().bytesUnder(zoclient::wfp::WFP_POOL_TAG), 0u);
}

INSTANTIATE_TEST_SUITE_P(Operations, WfpRegistrationFailure,
                         ::testing::Values("open session", "begin", "add callout", "add filter", "commit",
                                           "register callout"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may not contain spaces, so add filter becomes addfilter.
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

} // namespace
