// The largest zstd window a host release may use. The installer decodes in
// a fixed workspace of about this size, so the packer must keep its window
// within it; both read it from here.
#pragma once

constexpr int kZstdWindowLog = 23;  // 8 MiB
