// What every Pixon32 device offers the buses and save states, and the CPU's fault exception.
// A device answers false to refuse an access; the bus turns a refusal into a CPU fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "console/P32Architecture.h"

namespace P32 {

// Addressed by word: localAddress is the word index inside the device.
class PixonMemoryInterface {
public:
    virtual ~PixonMemoryInterface() = default;
    virtual bool ReadAddress(uint32_t localAddress, uint32_t& value) = 0;
    virtual bool WriteAddress(uint32_t localAddress, uint32_t value) = 0;
};

// Addressed by port: localPort is 0 to 255 inside the device.
class PixonControlInterface {
public:
    virtual ~PixonControlInterface() = default;
    virtual bool ReadPort(uint32_t localPort, uint32_t& value) = 0;
    virtual bool WritePort(uint32_t localPort, uint32_t value) = 0;
};

// A save state's pass over the machine. Each device's Transfer method hands its fields to the
// walk in their saved order, and the same method serves both directions: a writing walk takes
// the values, a reading walk stores into them. A field takes its type's size (4 bytes, 8 for
// a double); Flag is a bool as a 4-byte 0 or 1; Unused is a 4-byte word that belongs to no
// field (written as 0, skipped when read); Bytes is a run of raw memory; Skip passes over
// reserved bytes, which neither direction touches (a slot nothing is loaded into).
template <class Walk>
concept P32StateWalk = requires(Walk& walk, uint32_t& word, bool& flag, uint32_t* words, size_t size) {
    walk.Fields(word, word);
    walk.Flag(flag);
    walk.Unused();
    walk.Bytes(words, size);
    walk.Skip(size);
};

// A walk that only counts the bytes it covers: save-state sizes are measured with it, never
// typed, so they follow the Transfer methods.
struct P32CountingWalk {
    size_t Covered = 0;

    template <typename... T>
    constexpr void Fields(const T&...) {
        Covered += (sizeof(T) + ...);
    }
    constexpr void Flag(const bool&) { Covered += 4; }
    constexpr void Unused() { Covered += 4; }
    constexpr void Bytes(const void*, size_t length) { Covered += length; }
    constexpr void Skip(size_t length) { Covered += length; }
};

// The bytes one record of this type takes in a save state.
template <typename Record>
constexpr size_t P32StateBytes() {
    Record record{};
    P32CountingWalk walk;
    record.Transfer(walk);
    return walk.Covered;
}

// Thrown by the CPU after it has stored a fault's diagnosis; the console frame catches it
// and ends the CPU part of the frame. It carries nothing: the registers hold the details.
class CPUException : public std::exception {
public:
    const char* what() const noexcept override { return "CPU fault"; }
};

// Where the buses send a refused access: the CPU, which stores the diagnosis and unwinds.
// An interface of its own so that the buses need not know the CPU they serve.
class PixonFaultSink {
public:
    [[noreturn]] void RaiseFault(CPUFault fault) {
        RecordFault(fault);
        throw CPUException();
    }

protected:
    ~PixonFaultSink() = default;
    virtual void RecordFault(CPUFault fault) = 0;
};

}  // namespace P32
