// Whose an entry is. In a directory other users may write to, what the
// installer finds at a name it is about to replace, a link it is about to
// follow, or a directory it is about to write into, may have been put there
// by another user; only the user's own (and, for a directory below the
// destination, that of whoever may change it anyway) is trusted. The user
// is asked of the process's token once.
#include "platform/windows/windows_files.h"

namespace {

// Room for any SID (at most 68 bytes) and the token's record around it.
alignas(8) uint8_t gUser[256];
alignas(8) uint8_t gDefaultOwner[256];
bool gAsked;
bool gKnown;

// A security descriptor with one entry: the user may do anything.
SECURITY_DESCRIPTOR gPrivate;
alignas(8) uint8_t gPrivateAcl[256];

PSID UserSid() {
    if (!gAsked) {
        gAsked = true;
        HANDLE token;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD n;
            gKnown = GetTokenInformation(token, TokenUser, gUser, sizeof gUser, &n) != 0;
            if (!GetTokenInformation(token, TokenOwner, gDefaultOwner, sizeof gDefaultOwner, &n)) {
                reinterpret_cast<TOKEN_OWNER*>(gDefaultOwner)->Owner = nullptr;
            }
            CloseHandle(token);
        }
    }
    return gKnown ? reinterpret_cast<TOKEN_USER*>(gUser)->User.Sid : nullptr;
}

bool IsUser(PSID owner) {
    PSID user = UserSid();
    if (user == nullptr) return false;
    // An elevated administrator's files are owned by the administrators'
    // group, which the token names as the owner of what it makes.
    PSID madeOwner = reinterpret_cast<TOKEN_OWNER*>(gDefaultOwner)->Owner;
    return EqualSid(owner, user) || (madeOwner != nullptr && EqualSid(owner, madeOwner));
}

bool IsWellKnown(PSID owner, WELL_KNOWN_SID_TYPE type) {
    SidBuffer known;
    DWORD size = sizeof known.bytes;
    return CreateWellKnownSid(type, nullptr, known.Sid(), &size) && EqualSid(owner, known.Sid());
}

}  // namespace

bool OwnerOf(HANDLE handle, SidBuffer& owner) {
    // Into a buffer of the layer's own: an owner alone takes a header and
    // one SID.
    alignas(8) uint8_t descriptor[512];
    DWORD needed;
    PSID found = nullptr;
    BOOL defaulted;
    return GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor,
                                   sizeof descriptor, &needed) &&
           GetSecurityDescriptorOwner(descriptor, &found, &defaulted) && found != nullptr &&
           CopySid(sizeof owner.bytes, owner.Sid(), found);
}

bool IsUsersOwn(HANDLE handle) {
    SidBuffer owner;
    return OwnerOf(handle, owner) && IsUser(owner.Sid());
}

bool MayWriteBelowDestination(PSID owner, PSID destinationOwner) {
    // Administrators and the system may change anything the user installs
    // anyway; whoever owns the destination may change everything below it.
    return IsUser(owner) || IsWellKnown(owner, WinBuiltinAdministratorsSid) ||
           IsWellKnown(owner, WinLocalSystemSid) ||
           (destinationOwner != nullptr && EqualSid(owner, destinationOwner));
}

bool OwnerOnly(SECURITY_ATTRIBUTES& attributes) {
    PSID user = UserSid();
    if (user == nullptr) return false;
    PACL acl = reinterpret_cast<PACL>(gPrivateAcl);
    // Protected, so that nothing the directory passes on to new entries is
    // added to the one entry.
    if (!InitializeSecurityDescriptor(&gPrivate, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(acl, sizeof gPrivateAcl, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !SetSecurityDescriptorDacl(&gPrivate, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&gPrivate, user, FALSE) ||
        !SetSecurityDescriptorControl(&gPrivate, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &gPrivate;
    attributes.bInheritHandle = FALSE;
    return true;
}
