#pragma once

#include "engine/OctaverProfile.h"
#include "engine/ProfileHandOver.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vi1
{
// The learned profile that is saved with the project, and its hand-over to
// the audio thread.
//
// Two non-audio threads write it: the learn poll (on the plug-in's message
// thread) and a state restore (on whatever thread the host calls from), so
// writers take a lock; the audio thread never does: it only takes profiles
// from the lock-free hand-over. Only valid profiles are ever stored.
class ProfileStore
{
public:
    explicit ProfileStore (ProfileHandOver& handOver) noexcept : pendingProfile (handOver) {}

    // Stores a valid profile and hands it to the audio thread. Locks.
    void storeAndHandOver (const OctaverProfile& profile);

    // Hands the stored profile to the audio thread again, if there is one
    // (after prepareToPlay has reset the tracker and gate). Locks.
    void rearm();

    // A consistent copy of the stored profile. Locks.
    OctaverProfile get() const;

    // Whether a valid profile is stored; lock-free, for displays.
    bool isValid() const noexcept { return valid.load (std::memory_order_relaxed); }

private:
    mutable juce::CriticalSection lock;
    OctaverProfile storedProfile;
    ProfileHandOver& pendingProfile;
    std::atomic<bool> valid { false };
};

}  // namespace vi1
