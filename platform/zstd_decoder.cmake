# The zstd decoder that the host and windows installers link: Debian's own
# libzstd source (scripts/fetch-zstd-source.sh), compiled here for each
# target with the decoder alone. Debian's static libzstd.a brings the
# compressor, the decoders of the legacy formats and both Huffman and
# sequence decoders in two builds each, a quarter of a megabyte the
# installer never runs; what stays here is one Huffman decoder (one symbol
# a step), one sequence decoder (the one without prefetching, which zstd
# picks only for histories over 16 MiB, twice the window an installer
# allows), no error strings and no run-time choice of processor features.
# Each target adds the sections its link collects.
set(QEM_ZSTD_SOURCE ${PROJECT_BINARY_DIR}/sources/libzstd CACHE INTERNAL "libzstd's source")
if(NOT EXISTS ${QEM_ZSTD_SOURCE}/lib/zstd.h)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-zstd-source.sh ${QEM_ZSTD_SOURCE}
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "the installers need libzstd's source (scripts/fetch-zstd-source.sh)")
  endif()
endif()

set(QEM_ZSTD_DECODER_SOURCES
  ${QEM_ZSTD_SOURCE}/lib/common/entropy_common.c
  ${QEM_ZSTD_SOURCE}/lib/common/error_private.c
  ${QEM_ZSTD_SOURCE}/lib/common/fse_decompress.c
  ${QEM_ZSTD_SOURCE}/lib/common/xxhash.c
  ${QEM_ZSTD_SOURCE}/lib/common/zstd_common.c
  ${QEM_ZSTD_SOURCE}/lib/decompress/huf_decompress.c
  ${QEM_ZSTD_SOURCE}/lib/decompress/zstd_ddict.c
  ${QEM_ZSTD_SOURCE}/lib/decompress/zstd_decompress.c
  ${QEM_ZSTD_SOURCE}/lib/decompress/zstd_decompress_block.c
  CACHE INTERNAL "the decoder's part of libzstd")
# Small before fast: decoding keeps pace with the disk all the same.
set(QEM_ZSTD_DECODER_FLAGS -Os -fno-asynchronous-unwind-tables -fno-unwind-tables
  -DZSTD_LEGACY_SUPPORT=0 -DHUF_FORCE_DECOMPRESS_X1 -DZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT
  -DZSTD_STRIP_ERROR_STRINGS -DDYNAMIC_BMI2=0 -DZSTD_DISABLE_ASM -DZSTD_TRACE=0 -DXXH_NAMESPACE=ZSTD_
  -I${QEM_ZSTD_SOURCE}/lib -I${QEM_ZSTD_SOURCE}/lib/common
  CACHE INTERNAL "how the installers' zstd decoder is compiled")

# The host's: into the host target folder, which qempack links installers
# from wherever it is installed. None of the project's warnings or
# sanitizers: this is Debian's code as Debian ships it. Compiled for the
# least size, it is 0.3 KiB smaller than at -Os and decodes as fast (the
# bench's packed 1 GiB file and 200 MB of shared libraries checked, the
# medians of 9 runs each within 1%).
add_library(qem_zstd STATIC ${QEM_ZSTD_DECODER_SOURCES})
set_target_properties(qem_zstd PROPERTIES
  COMPILE_OPTIONS "${QEM_ZSTD_DECODER_FLAGS};-Oz;-ffunction-sections;-fdata-sections"
  OUTPUT_NAME zstd
  ARCHIVE_OUTPUT_DIRECTORY ${QEM_LIB_DIR}/host)
target_include_directories(qem_zstd SYSTEM PUBLIC ${QEM_ZSTD_SOURCE}/lib)
# The Huffman decoder's helpers as calls rather than copies: 1.5 KiB less,
# and literals decode as fast (its four-stream loop stays whole).
set_source_files_properties(${QEM_ZSTD_SOURCE}/lib/decompress/huf_decompress.c
  PROPERTIES COMPILE_DEFINITIONS ZSTD_NO_INLINE)
