#pragma once

namespace vi1::ServiceSettings
{
// The maker's service, as scrambled tables that the build generates from its
// settings (see ServiceTransport::unscramble); none of them is empty.
extern const unsigned char scrambleMask;

extern const unsigned char serviceHostTable[];
extern const int serviceHostSize;

extern const unsigned char signingKeyTable[];
extern const int signingKeySize;

extern const unsigned char releaseDomainTable[];
extern const int releaseDomainSize;

extern const unsigned char homepageTable[];
extern const int homepageSize;

extern const unsigned char communityTable[];
extern const int communitySize;
}  // namespace vi1::ServiceSettings
