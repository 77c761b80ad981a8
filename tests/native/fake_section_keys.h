#pragma once
// An ini section as the settings reader hands it to a protocol: the keys'
// values, which keys were taken, and what was rejected.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plc_protocol.h"

namespace ostrel::bridge::testing {

class FakeSectionKeys final : public SectionKeys {
 public:
  FakeSectionKeys(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  std::string Take(const char* key) override {
    taken_.insert(key);
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }
  void Reject(const char* key, const std::string& found, const std::string& defaultUsed) override {
    rejected_.push_back(std::string(key) + "=" + found + " -> " + defaultUsed);
  }

  const std::vector<std::string>& Rejected() const { return rejected_; }
  // Keys of the section nobody took.
  std::vector<std::string> NotTaken() const {
    std::vector<std::string> left;
    for (const auto& entry : values_) {
      if (taken_.count(entry.first) == 0) left.push_back(entry.first);
    }
    return left;
  }

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> taken_;
  std::vector<std::string> rejected_;
};

}  // namespace ostrel::bridge::testing
