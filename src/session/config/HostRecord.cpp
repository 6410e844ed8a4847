/*
 * Defines the virtual destructor through which both record kinds are deleted.
 */
#include "session/config/HostRecord.h"

HostRecord::~HostRecord() = default;
