/*
 * Sends to the owning device any memory or port access that the fast paths do not serve, and
 * faults the CPU if the device refuses. Both four-entry memory tables use the order RAM, BIOS,
 * cartridge, card; the card's direct-read entry is an empty vector, so every card read reaches the
 * device.
 */
#include "console/P32Bus.h"

namespace P32 {

P32MemoryBus::P32MemoryBus(PixonFaultSink& cpu, P32RAM& ram, P32ROM& bios, P32ROM& cartridge,
                           P32RAM& memoryCard)
    : CPU(cpu),
      Ram(ram.Memory),
      CardWords(memoryCard.Memory),
      Devices{&ram, &bios, &cartridge, &memoryCard},
      DirectReads{&ram.Memory, &bios.Memory, &cartridge.Memory, &NoDirectReads} {}

uint32_t P32MemoryBus::ReadThroughDevice(uint32_t device, uint32_t local) {
    uint32_t value = 0;
    // A refused read faults the CPU and does not return, so only a value the device accepted is
    // returned.
    if (!Devices[device]->ReadAddress(local, value)) CPU.RaiseFault(CPUFault::BadMemoryRead);
    return value;
}

void P32MemoryBus::WriteThroughDevice(uint32_t device, uint32_t local, uint32_t value) {
    if (!Devices[device]->WriteAddress(local, value)) CPU.RaiseFault(CPUFault::BadMemoryWrite);
}

P32ControlBus::P32ControlBus(PixonFaultSink& cpu, PixonControlInterface* const devices[8]) : CPU(cpu) {
    // Copies the eight pointers, which ports select by bits 8-10.
    for (int i = 0; i < 8; ++i) Devices[i] = devices[i];
}

void P32ControlBus::RefuseRead() {
    CPU.RaiseFault(CPUFault::BadPortRead);
}

void P32ControlBus::RefuseWrite() {
    CPU.RaiseFault(CPUFault::BadPortWrite);
}

}  // namespace P32
