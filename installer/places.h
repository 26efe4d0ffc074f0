// The place of every fail-stop call the installer makes, as the failure
// report prints it: module number, then the call site within the module.
// Numbers are stable: a new call site takes the next free number of its
// module, and no existing number is ever changed or reused.
#pragma once

#include "platform/place.h"

// Main sequence.
constexpr uint16_t kMainSequenceModule = 0x0001;
constexpr Place kAtAbortEraseArchive = MakePlace(kMainSequenceModule, 0x0001);
constexpr Place kAtRunViewer = MakePlace(kMainSequenceModule, 0x0002);

// Payload separation and the archive check.
constexpr uint16_t kPayloadModule = 0x0002;
constexpr Place kAtSeparateOpenSource = MakePlace(kPayloadModule, 0x0001);
constexpr Place kAtSeparateSeekSource = MakePlace(kPayloadModule, 0x0002);
constexpr Place kAtSeparateSourceLength = MakePlace(kPayloadModule, 0x0003);
constexpr Place kAtSeparateCreateTarget = MakePlace(kPayloadModule, 0x0004);
constexpr Place kAtSeparateRead = MakePlace(kPayloadModule, 0x0006);
constexpr Place kAtSeparateWrite = MakePlace(kPayloadModule, 0x0007);
constexpr Place kAtSeparateSourceAtEnd = MakePlace(kPayloadModule, 0x0008);
constexpr Place kAtSeparateCloseSource = MakePlace(kPayloadModule, 0x0009);
constexpr Place kAtSeparateCloseTarget = MakePlace(kPayloadModule, 0x000A);
constexpr Place kAtCheckOpenArchive = MakePlace(kPayloadModule, 0x000B);
constexpr Place kAtCheckArchiveLength = MakePlace(kPayloadModule, 0x000C);
constexpr Place kAtCheckCloseArchive = MakePlace(kPayloadModule, 0x000D);
constexpr Place kAtSeparateCheck = MakePlace(kPayloadModule, 0x000E);
constexpr Place kAtSeparateEraseDamaged = MakePlace(kPayloadModule, 0x000F);
constexpr Place kAtSeparateReadPacked = MakePlace(kPayloadModule, 0x0010);
constexpr Place kAtSeparateWriteDecoded = MakePlace(kPayloadModule, 0x0011);
constexpr Place kAtSeparateCheckBlock = MakePlace(kPayloadModule, 0x0012);
constexpr Place kAtSeparateCheckRoom = MakePlace(kPayloadModule, 0x0013);

// Extraction run.
constexpr uint16_t kExtractionModule = 0x0003;
constexpr Place kAtExtractOpenArchive = MakePlace(kExtractionModule, 0x0001);
constexpr Place kAtExtractSaveDir = MakePlace(kExtractionModule, 0x0002);
constexpr Place kAtExtractEnterDestination = MakePlace(kExtractionModule, 0x0003);
constexpr Place kAtExtractLineCurrentDir = MakePlace(kExtractionModule, 0x0004);
constexpr Place kAtExtractBackToDestination = MakePlace(kExtractionModule, 0x0005);
constexpr Place kAtExtractMakeDir = MakePlace(kExtractionModule, 0x0006);
constexpr Place kAtExtractEnterDir = MakePlace(kExtractionModule, 0x0007);
constexpr Place kAtExtractCreateFile = MakePlace(kExtractionModule, 0x0008);
constexpr Place kAtExtractRead = MakePlace(kExtractionModule, 0x0009);
constexpr Place kAtExtractWrite = MakePlace(kExtractionModule, 0x000A);
constexpr Place kAtExtractCloseFile = MakePlace(kExtractionModule, 0x000B);
constexpr Place kAtExtractCloseArchive = MakePlace(kExtractionModule, 0x000C);
constexpr Place kAtExtractRestoreDir = MakePlace(kExtractionModule, 0x000D);
constexpr Place kAtExtractEraseArchive = MakePlace(kExtractionModule, 0x000E);
constexpr Place kAtExtractEnterParent = MakePlace(kExtractionModule, 0x000F);
constexpr Place kAtExtractStampFile = MakePlace(kExtractionModule, 0x0010);
constexpr Place kAtExtractSkipLink = MakePlace(kExtractionModule, 0x0011);
constexpr Place kAtExtractCheckRoom = MakePlace(kExtractionModule, 0x0012);
constexpr Place kAtExtractGiveBack = MakePlace(kExtractionModule, 0x0013);

// Word-form decoding.
constexpr uint16_t kWordFormModule = 0x0004;
constexpr Place kAtDecodeOpenStored = MakePlace(kWordFormModule, 0x0001);
constexpr Place kAtDecodeCreateTemp = MakePlace(kWordFormModule, 0x0002);
constexpr Place kAtDecodeRead = MakePlace(kWordFormModule, 0x0003);
constexpr Place kAtDecodeWrite = MakePlace(kWordFormModule, 0x0004);
// Asked after the write, so an empty stored file still goes through one round of zero words and
// becomes an empty file.
constexpr Place kAtDecodeStoredAtEnd = MakePlace(kWordFormModule, 0x0005);
constexpr Place kAtDecodeCloseStored = MakePlace(kWordFormModule, 0x0006);
constexpr Place kAtDecodeCloseTemp = MakePlace(kWordFormModule, 0x0007);
constexpr Place kAtDecodeRename = MakePlace(kWordFormModule, 0x0008);
constexpr Place kAtDecodeEraseStored = MakePlace(kWordFormModule, 0x0009);
// Numbered last but called between closing the stored file and closing the temporary one: numbers
// show when a site was added, not when it runs.
constexpr Place kAtDecodeStampTemp = MakePlace(kWordFormModule, 0x000A);

// Symbolic links, made once every file and directory is in place.
constexpr uint16_t kLinksModule = 0x0005;
constexpr Place kAtLinkSeek = MakePlace(kLinksModule, 0x0001);
constexpr Place kAtLinkRead = MakePlace(kLinksModule, 0x0002);
constexpr Place kAtLinkTarget = MakePlace(kLinksModule, 0x0003);
constexpr Place kAtLinkBackToDestination = MakePlace(kLinksModule, 0x0004);
// The next new call site in this module takes 0x0006.
constexpr Place kAtLinkMake = MakePlace(kLinksModule, 0x0005);

// What the release keeps beyond its files' bytes: directories' modes and
// times, set once everything is in place, and second names of its files.
constexpr uint16_t kMetadataModule = 0x0006;
constexpr Place kAtStampBackToDestination = MakePlace(kMetadataModule, 0x0001);
constexpr Place kAtStampDirectory = MakePlace(kMetadataModule, 0x0002);
constexpr Place kAtMakeSecondName = MakePlace(kMetadataModule, 0x0003);
