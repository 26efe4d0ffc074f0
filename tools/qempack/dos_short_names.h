// DOS names for the files and folders of one folder whose names on disk DOS
// cannot hold ("Read Me First.txt", "CON.log", "data.tar.gz"). The names of
// a folder are judged together, since what a new name may be depends on its
// siblings':
//
// 1. A name the installer can create as it stands, once its ASCII letters
//    are upper-cased, keeps it upper-cased: an 8.3 name with no character
//    DOS refuses, no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9),
//    neither TEMPINST.QEM nor TEMPUNP.TMP, and for a file no trailing '_'
//    (the installer would decode it from word form). Of names that are one
//    name apart from case, the first in byte order keeps it.
// 2. Every other name, in byte order, is made from its characters: ASCII
//    letters upper-cased; a character outside ASCII, or one DOS refuses,
//    becomes '_'; leading dots are dropped; the extension is what follows
//    the last dot left; the other dots and the spaces are dropped. The
//    extension keeps its first 3 characters, less trailing '_'; an empty
//    base becomes "_".
// 3. The new name is the base cut to leave room for a tail "~N", the tail,
//    then '.' and the extension when there is one; N is the smallest number
//    from 1 that gives a name no sibling holds yet, ignoring ASCII case.
//
// Every new name holds '~', so none is a device name or the installer's own,
// and every new name is ASCII, so no country's case rules can make two of
// them one. The order on disk plays no part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qempack {

struct DiskName {
    std::string utf8;  // the name on disk
    bool directory;
};

// Whether `name` keeps its name, upper-cased, by rule 1 (without regard to
// its siblings).
bool KeepsDosName(std::string_view utf8, bool directory);

// The DOS name (CP437) of each of `siblings`, which are the distinct names
// of one folder, in the order given.
std::vector<std::string> DosNamesOf(const std::vector<DiskName>& siblings);

}  // namespace qempack
