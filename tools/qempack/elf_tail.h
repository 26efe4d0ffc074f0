// What a linked ELF program carries behind its last loaded byte.
#pragma once

#include <cstdint>
#include <vector>

namespace qempack {

// Cuts from a 64-bit ELF program what lies behind the bytes its program
// headers load (the section header table, the section names, the
// compiler's notes) and says in its header that it has no sections. The
// kernel and the dynamic loader read the program headers alone, and tools
// that read the program (readelf -l and -d) still find everything it runs
// with. Any other image, or one whose sections do not lie behind its loaded
// bytes, is left as it is.
void CutUnloadedTail(std::vector<uint8_t>& image);

}  // namespace qempack
