// The save-state block: the running console as one flat run of bytes in the host's
// (little-endian) order. It names the cartridge and BIOS it was taken with, so it only goes
// back onto the same ROMs, and holds the RAM and every register; never ROM contents, textures,
// samples, the memory card (it has its own file) or the power flag. retro_serialize and
// retro_unserialize write and read it through one walk; each device's Transfer method holds
// its own fields in order. n below is the GPU's cartridge texture count (0 without a cartridge).
//
//   offset       bytes      content
//   0            84         cartridge: title (64, at most 63 characters, zero-filled),
//                           GameVersion, GameRevision, program words, texture and sound counts;
//                           all zero when no cartridge is loaded
//   84           84         BIOS: title (64), GameVersion, GameRevision, program words, 1, 1
//   168          16777216   RAM
//   16777384     16         timer: CurrentDate, CurrentTime, FrameCounter, CycleCounter
//   16777400     4          RNG
//   16777404     388        gamepads: SelectedGamepad, 4 live then 4 snapshot records of 12
//   16777792     84         CPU: R0-R15, InstructionPointer, Instruction, Immediate, Halted, Waiting
//   16777876     4          left alone in both directions
//   16777880     16         SPU: a zero word, GlobalVolume, SoundIndex, ChannelIndex
//   16777896     512        16 channels of 32 bytes (4 of them unused, then the position, a double)
//   16778408     16         BIOS sound slot: SoundLength, SoundLoops, SoundLoopStart, SoundLoopEnd
//   16778424     16384      1024 cartridge slots likewise; only the loaded sounds' are touched
//   16794808     48         GPU: a zero word, then its eleven drawing registers
//   16794856     98304      the BIOS texture's 4096 regions of 6 values
//   16893160     n * 98304  the regions of cartridge textures 0 to n-1
//
// The offsets are not typed anywhere: the block is the identities and then the devices' walks
// in this order, each walk covering its whole section (the slots of sounds not loaded are
// skipped over), so a counting walk measures where each section starts (SectionOffsets).
// The figures above are the format's, which the tests hold the walks to.
#pragma once

#include <array>
#include <cstddef>

#include "console/P32Console.h"

namespace core::savestate {

constexpr size_t kIdentityBytes = 84;
constexpr size_t kTitleBytes = 64;
constexpr size_t kTextureRegionBytes =
    size_t{P32::P32GPU::RegionsPerTexture} * P32::P32StateBytes<P32::P32GPURegion>();

enum Section : size_t { kRam, kTimer, kRng, kGamepads, kCpu, kSpu, kGpu, kEnd, kSectionCount };

// Where each section of this console's block starts, and where the block ends (kEnd).
std::array<size_t, kSectionCount> SectionOffsets(P32::P32Console& console);

}  // namespace core::savestate
