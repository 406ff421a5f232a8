// Addresses reach the browser as one argument, never through a shell.

#include "tests/support/FakeBrowser.h"

#include "services/BrowserLauncher.h"
#include "services/ServiceTransport.h"

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
TEST_F (BrowserFixture, AnAddressReachesTheBrowserAsOneArgumentWithoutAShell)
{
    const auto marker = folder.getChildFile ("ran");
    // The address carries both a $(...) and a backtick command substitution, each of which would
    // create the marker file if any shell read the string.
    const auto hostile = "https://x." + ServiceTransport::getReleaseDomain() + "/\"$(touch " + marker.getFullPathName()
                         + ")`touch " + marker.getFullPathName() + "`";
    ASSERT_TRUE (BrowserLauncher::open (hostile));
    const auto args = opened();
    // The fake browser must see exactly two arguments, so the address arrives unsplit in the
    // second.
    ASSERT_EQ (args.size(), 2);
    EXPECT_EQ (args[0], "1");
    EXPECT_EQ (args[1], hostile);
    // No marker means neither substitution was run.
    EXPECT_FALSE (marker.exists());
}

}  // namespace
}  // namespace vi1
