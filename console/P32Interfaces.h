// What every Pixon32 device offers the buses, and the CPU's fault type.
// A device answers false to refuse an access; the bus turns a refusal into a CPU fault.
#pragma once

#include <cstdint>
#include <exception>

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

// The value the CPU stores in R0 when it faults.
enum class CPUFault : uint32_t {
    BadMemoryRead = 0,
    BadMemoryWrite = 1,
    BadPortRead = 2,
    BadPortWrite = 3,
    StackFull = 4,
    StackEmpty = 5,
    DivideByZero = 6,
    AcosDomain = 7,
    Atan2Origin = 8,
    LogDomain = 9,
    PowDomain = 10,
};

// Thrown by the CPU after it has stored a fault's diagnosis; the console frame catches it
// and ends the CPU part of the frame. It carries nothing: the registers hold the details.
class CPUException : public std::exception {
public:
    const char* what() const noexcept override { return "CPU fault"; }
};

}  // namespace P32
