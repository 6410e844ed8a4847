/*
 * Names the thread and stays in the controller's runWorker until that returns.
 */
#include "sysint/driver/NewAccessPointConnectionWorker.h"

#include "sysint/driver/SystemDriverController.h"

void NewAccessPointConnectionWorker::run() {
    setName("AccessPointConnectionWorker");
    controller.runWorker();
}
