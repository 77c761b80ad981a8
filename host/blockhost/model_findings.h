#pragma once
// Why the block read a model file the way it did. The block's ReadFromFile
// says nothing: a file it cannot take leaves its default lines, and lines
// that do not fit are dropped without a word. blockhost reads the same bytes
// itself, beside the block, and names each such cause in one line a user can
// act on: a line ended by LF alone, a byte-order mark, a count that is not a
// number, fewer lines than the count, more lines than the block keeps, a
// line longer than the block keeps, lines behind the section.
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

// One sentence per cause, in the order the file shows them; empty when the
// block takes the file as it stands. Each names what the block did and ends
// with what to do.
std::vector<std::string> ModelFileFindings(std::string_view bytes);

}  // namespace blockhost
