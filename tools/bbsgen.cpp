#include "bbsgen.h"

namespace pellum::bbsgen {
void Generate(const std::string&, const Options&) {}
}  // namespace pellum::bbsgen
