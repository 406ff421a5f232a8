#pragma once

#include "OctaverProfile.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace vi1
{
// Hands a profile from the message side to the audio thread without locks.
//
// A triple buffer: the writer fills its own slot and swaps it with the shared
// middle slot, the reader swaps its slot with the middle one when a fresh
// profile is flagged. Neither side ever touches a slot the other is using, so
// a profile published while the audio thread is reading the previous one can
// never tear it. Publishers must be serialised by the caller (one writer at a
// time); the audio thread is the only reader.
class ProfileHandOver
{
public:
    // Writer side (message thread or host thread, serialised by the caller).
    void publish (const OctaverProfile& profile) noexcept
    {
        slots[(size_t) writeSlot] = profile;
        // acq_rel: release makes the slot contents visible to the reader that
        // acquires this index; acquire makes the slot we get back safe to reuse.
        const auto previous = middle.exchange (writeSlot | freshFlag, std::memory_order_acq_rel);
        writeSlot = previous & indexMask;
    }

    // Audio thread: copies the newest published profile into `out` and clears
    // the pending state. Returns false (and leaves `out` alone) when nothing is
    // pending. Wait-free.
    bool take (OctaverProfile& out) noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshFlag) == 0)
            return false;

        const auto previous = middle.exchange (readSlot, std::memory_order_acq_rel);
        readSlot = previous & indexMask;
        out = slots[(size_t) readSlot];
        return true;
    }

    // True while a published profile waits for the audio thread.
    bool isPending() const noexcept { return (middle.load (std::memory_order_acquire) & freshFlag) != 0; }

private:
    static constexpr int indexMask = 3;
    static constexpr int freshFlag = 4;

    std::array<OctaverProfile, 3> slots {};
    std::atomic<int> middle { 1 };
    int writeSlot = 0;  // owned by the (serialised) writers
    int readSlot = 2;   // owned by the audio thread
};

}  // namespace vi1
