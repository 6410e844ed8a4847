/*
 * Hands out the date and time stamps that the preprocessor wrote when this source was last
 * compiled.
 */
#include "quillon/core/QuillonBuild.h"

const char* quillon_build_date() {
    return __DATE__;
}

const char* quillon_build_time() {
    return __TIME__;
}
