// A protocol's words on a failure reach the log whole: the OPC UA trust
// refusal names two files in full (the rejected certificate and the
// trusted folder), and a sentence cut before its second path tells the user
// nothing of where to move the file.
#include <gtest/gtest.h>

#include <string>

#include "protocol_diagnosis.h"

namespace {

constexpr std::size_t kWindowsLongestPath = 259;  // MAX_PATH less its terminating zero

TEST(ProtocolDiagnosis, KeepsASentenceNamingTwoLongestPaths) {
  const std::string folder = "C:\\" + std::string(kWindowsLongestPath - 3, 'p');
  const std::string rejected = folder.substr(0, kWindowsLongestPath - 50) + "\\rejected\\PLC_1[" +
                               std::string(40, 'A') + "].der";
  const std::string sentence = "the server's certificate is not trusted (the server's certificate is neither among "
                               "the trusted certificates nor issued by one of them): move " +
                               rejected + " into " + folder + " to trust it";
  ostrel::bridge::ProtocolDiagnosis diagnosis;
  diagnosis.Say("%s", sentence.c_str());
  const char* taken = diagnosis.Take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::string(taken), sentence);
  EXPECT_EQ(diagnosis.Take(), nullptr) << "the words are taken once";
}

}  // namespace
