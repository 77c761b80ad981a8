#include "node_type.h"

#include <cctype>
#include <cmath>

namespace ostrel::bridge::opcua {

namespace {

struct TypeName {
  const char* Name;
  ImageType Type;
};

// The S7 name first: the one DescribeNodeType writes.
const TypeName kTypeNames[] = {
    {"Bool", ImageType::Bool},    {"Boolean", ImageType::Bool}, {"Byte", ImageType::Byte},
    {"SInt", ImageType::SInt},    {"SByte", ImageType::SInt},   {"Int", ImageType::Int},
    {"Int16", ImageType::Int},    {"Word", ImageType::Word},    {"UInt16", ImageType::Word},
    {"DInt", ImageType::DInt},    {"Int32", ImageType::DInt},   {"DWord", ImageType::DWord},
    {"UInt32", ImageType::DWord}, {"Real", ImageType::Real},    {"Float", ImageType::Real},
    {"LInt", ImageType::LInt},    {"Int64", ImageType::LInt},   {"LReal", ImageType::LReal},
    {"Double", ImageType::LReal}, {"Bytes", ImageType::Bytes},
};

constexpr unsigned kDecimalBase = 10;
// Decimals of a scale beyond which a double no longer holds them exactly.
constexpr std::size_t kMaxScaleDigits = 15;

bool SameName(const std::string& text, const char* name) noexcept {
  std::size_t i = 0;
  for (; i < text.size() && name[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return i == text.size() && name[i] == '\0';
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  return text.substr(begin, end - begin);
}

// "10", "0.1", "-2.5": a plain decimal, with no exponent; digits m with d
// decimals are m / 10^d, which a double gives correctly rounded.
bool ParseScale(const std::string& text, double& scale) noexcept {
  std::size_t at = 0;
  const bool negative = !text.empty() && (text[0] == '-' || text[0] == '+') ? text[at++] == '-' : false;
  double mantissa = 0;
  double divisor = 1;
  std::size_t digits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || ++digits > kMaxScaleDigits) return false;
    mantissa = mantissa * kDecimalBase + (c - '0');
    if (point) divisor *= kDecimalBase;
  }
  if (digits == 0) return false;
  scale = (negative ? -mantissa : mantissa) / divisor;
  return true;
}

bool ParseCount(const std::string& text, std::uint32_t& count) noexcept {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * kDecimalBase + static_cast<unsigned>(c - '0');
    if (value > kMaxNodeElements) return false;
  }
  count = static_cast<std::uint32_t>(value);
  return count > 0;
}

std::string FormatScale(double scale) {
  std::string text = std::to_string(scale);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::size_t NodeType::ElementBytes() const noexcept {
  switch (Type) {
    case ImageType::Int:
    case ImageType::Word: return 2;
    case ImageType::DInt:
    case ImageType::DWord:
    case ImageType::Real: return 4;
    case ImageType::LInt:
    case ImageType::LReal: return 8;
    default: return 1;
  }
}

const char* ImageTypeName(ImageType type) noexcept {
  for (const TypeName& name : kTypeNames)
    if (name.Type == type) return name.Name;
  return "?";
}

bool ParseNodeType(const std::string& text, NodeType& type, std::string& why) {
  type = NodeType();
  std::string rest = text;
  const std::size_t star = rest.find('*');
  if (star != std::string::npos) {
    if (!ParseScale(rest.substr(star + 1), type.Scale) || !std::isfinite(type.Scale)) {
      why = "the factor after '*' in " + text + " is no plain number";
      return false;
    }
    type.Scaled = true;
    rest.erase(star);
  }
  const std::size_t bracket = rest.find('[');
  if (bracket != std::string::npos) {
    if (rest.back() != ']' || !ParseCount(rest.substr(bracket + 1, rest.size() - bracket - 2), type.Count)) {
      why = "the count in " + text + " is not [1] to [65536]";
      return false;
    }
    type.IsArray = true;
    rest.erase(bracket);
  }
  const TypeName* found = nullptr;
  for (const TypeName& name : kTypeNames)
    if (SameName(rest, name.Name)) found = &name;
  if (!found) {
    why = "no TYPE named " + rest + " (Bool, Byte, SInt, Int, Word, DInt, DWord, Real, LInt, LReal, Bytes[n])";
    return false;
  }
  type.Type = found->Type;
  if (type.Type == ImageType::Bytes) {
    if (!type.IsArray || type.Scaled) {
      why = "Bytes takes its size, as Bytes[n], and no factor";
      return false;
    }
    type.IsArray = false;  // n bytes of one value, not an array of n values
  }
  if (type.Scaled && type.Type == ImageType::Bool) {
    why = "a Bool takes no factor";
    return false;
  }
  return true;
}

std::string DescribeNodeType(const NodeType& type) {
  std::string text = ImageTypeName(type.Type);
  if (type.IsArray || type.Type == ImageType::Bytes) text += "[" + std::to_string(type.Count) + "]";
  if (type.Scaled) text += "*" + FormatScale(type.Scale);
  return text;
}

bool ParseNodeLine(const std::string& line, NodeLine& node, std::string& why) {
  node = NodeLine();
  const std::string text = Trimmed(line);
  std::size_t blank = 0;
  while (blank < text.size() && !IsBlank(text[blank])) ++blank;
  if (blank == text.size()) {
    why = "a Node line is TYPE then the node id, as Int ns=3;s=\"DB1\".\"Speed\"";
    return false;
  }
  if (!ParseNodeType(text.substr(0, blank), node.Type, why)) return false;
  node.IdText = Trimmed(text.substr(blank));
  return ParseNodeIdText(node.IdText, node.Id, why);
}

bool LayOutNodes(std::vector<NodeLine>& nodes, std::size_t imageOffset, std::size_t imageSize, std::string& why) {
  std::size_t offset = imageOffset;
  for (NodeLine& node : nodes) {
    const std::size_t bytes = node.Type.Bytes();
    if (offset > imageSize || bytes > imageSize - offset) {
      why = "the node " + node.IdText + " at image offset " + std::to_string(offset) + " (" + std::to_string(bytes) +
            " bytes) runs past the image's " + std::to_string(imageSize) + " bytes";
      return false;
    }
    node.ImageOffset = offset;
    offset += bytes;
  }
  return true;
}

}  // namespace ostrel::bridge::opcua
