// The operator's lines fitted to the terminal that shows them: a summary, a
// note or a fatal line that is wider than the terminal would wrap in the
// middle of a word, so each is broken at blanks instead. Lines that go to a
// file or a pipe stay whole, one line each, for the scripts that read them.
#pragma once

#include <cstddef>
#include <string>

namespace pellum {

// Every line of text (each ending in '\n') broken at blanks into lines of
// at most columns characters (UTF-8 sequences count as one); a line that
// begins with "pellum: " continues under the text after it, any other under
// its first word. A word wider than the room is cut. columns 0: text as it is.
std::string FitToWidth(const std::string& text, size_t columns);

// The room of a line on standard error: the terminal's width less one (a
// line that fills the last column makes some terminals wrap), at most 79;
// 0 when standard error is no terminal.
size_t OperatorLineWidth();

// text on standard error, fitted to it; false when it cannot be written.
bool SayToOperator(const std::string& text);

}  // namespace pellum
