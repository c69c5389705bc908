// The stand-ins for the home-network listeners, remote access and the quit sequence: each
// answers the empty form that the server had while those parts were absent.
#include <gtest/gtest.h>

#include "server/seams/null_home_network.h"
#include "server/seams/null_quit_sequence.h"
#include "server/seams/null_remote_access.h"

namespace vimbrel::server {
namespace {

TEST(NullStandIns, AnswerTheirEmptyFormWhateverTheSwitches) {
  HomeNetwork& network = nullHomeNetwork();
  RemoteAccess& remote = nullRemoteAccess();
  for (bool on : {true, false}) {
    // Switching only stores the setting: it never fails, and serves on no address.
    EXPECT_TRUE(network.setLAN(on).has_value()) << on;
    EXPECT_TRUE(network.lanAddresses().empty()) << on;
    remote.setRemote(on);
    EXPECT_FALSE(remote.remoteForApps().has_value()) << on;
  }
  // No process to end: the call returns.
  nullQuitSequence().quit();
}

}  // namespace
}  // namespace vimbrel::server
