#pragma once

// The interrupt request level of the running thread. Here it only guards the rules the kernel
// enforces: no blocking wait at dispatch level, spin locks only at or below it.

#include <cstdint>

namespace kshim {

using KIRQL = uint8_t;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is a halt.
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

} // namespace kshim
