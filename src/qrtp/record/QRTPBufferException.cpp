/*
 * Constructs the exception with its fixed code and no details.
 */
#include "qrtp/record/QRTPBufferException.h"

QRTPBufferException::QRTPBufferException() : Ezo(CODE) {}
