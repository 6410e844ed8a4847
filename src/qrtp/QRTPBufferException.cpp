/*
 * Builds the exception with its class's own fixed code.
 */
#include "qrtp/QRTPBufferException.h"

QRTPBufferException::QRTPBufferException() : Ezo(CODE) {}
