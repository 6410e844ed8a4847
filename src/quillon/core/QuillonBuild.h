#pragma once

// When this build of the service was made, for its banner.
const char* quillon_build_date();
const char* quillon_build_time();
