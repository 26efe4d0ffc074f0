#include "installer/word_form.h"

#include "installer/places.h"
#include "platform/files.h"

namespace {

constexpr uint16_t kBlockWords = 2048;

uint8_t wordBuffer[kBlockWords * 2];
uint8_t byteBuffer[kBlockWords];

}  // namespace

uint8_t ByteOfWord(uint16_t word) {
    // Negative as a signed word: no subtraction happens.
    if (word & 0x8000) return static_cast<uint8_t>(word);
    if (word <= 255) return static_cast<uint8_t>(word);
    // Subtracting 255 until at most 255 lands in 1..255.
    return static_cast<uint8_t>((word - 1) % 255 + 1);
}

void DecodeWordForm(const ShortString& storedName, const ShortString& finalName,
                    const FileStamp& stamp, bool program) {
    FileHandle stored;
    FileHandle temp;
    BindFile(stored, storedName);
    BindFile(temp, kDecodeTempName);
    // The stored form is read back only while it is the file the extraction
    // has just written, so that nothing swapped in at its name is copied
    // into the release.
    OpenMade(stored, 2, kAtDecodeOpenStored);
    CreateEmpty(temp, 1, kAtDecodeCreateTemp);

    do {
        uint16_t words = ReadBlockCounted(stored, wordBuffer, kBlockWords, kAtDecodeRead);
        for (uint16_t i = 0; i < words; ++i) {
            byteBuffer[i] =
                ByteOfWord(static_cast<uint16_t>(wordBuffer[2 * i] | (wordBuffer[2 * i + 1] << 8)));
        }
        WriteBlock(temp, byteBuffer, words, kAtDecodeWrite);
    } while (!AtEnd(stored, kAtDecodeStoredAtEnd));

    CloseFile(stored, kAtDecodeCloseStored);
    if (program) MarkProgram(temp);
    // The rename below keeps the mode and time the file has at its close.
    StampFile(temp, stamp, kAtDecodeStampTemp);
    CloseFile(temp, kAtDecodeCloseTemp);
    // A file already at the final name, from an earlier install, is replaced.
    RenameFile(temp, finalName, kAtDecodeRename);
    EraseFile(stored, kAtDecodeEraseStored);
}
