/*
 * Keeps one profile under a lock and publishes it to the audio thread's hand-over. Invalid
 * profiles are dropped before the lock is taken, so the stored copy and the flag change only for
 * valid ones.
 */
#include "ProfileStore.h"

namespace vi1
{
void ProfileStore::storeAndHandOver (const OctaverProfile& profile)
{
    if (! profile.valid)
        return;

    const juce::ScopedLock scope (lock);
    storedProfile = profile;
    pendingProfile.publish (profile);
    valid.store (true, std::memory_order_relaxed);
}

void ProfileStore::rearm()
{
    const juce::ScopedLock scope (lock);
    if (storedProfile.valid)
        pendingProfile.publish (storedProfile);
}

OctaverProfile ProfileStore::get() const
{
    const juce::ScopedLock scope (lock);
    return storedProfile;
}

}  // namespace vi1
