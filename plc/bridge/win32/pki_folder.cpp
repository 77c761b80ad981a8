#include "pki_folder.h"

#include <memory>

#include "crypto/certificate_facts.h"
#include "crypto/certificate_trust.h"
#include "crypto/certificate_writer.h"
#include "crypto/security_asymmetric.h"

namespace ostrel::bridge {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Far beyond any certificate or key; a bigger file is none of them.
constexpr DWORD kMostFileBytes = 1u << 16;
// FILETIME counts 100 ns from 1601-01-01; 1970-01-01 is this many of them later.
constexpr std::uint64_t kFileTimeAtUnixEpoch = 116444736000000000ull;
constexpr std::uint64_t kFileTimePerSecond = 10000000ull;
// Signed by the key and verified with the certificate's: the pair belongs together.
constexpr char kPairProbe[] = "OstrelIn bridge key pair";

enum class FileRead { Read, Missing, Denied, Failed };

std::string SystemError(DWORD error) { return "system error " + std::to_string(error); }

FileRead ReadBytes(const std::string& path, Bytes& bytes) {
  bytes.clear();
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileRead::Missing;
    return error == ERROR_ACCESS_DENIED ? FileRead::Denied : FileRead::Failed;
  }
  const DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= kMostFileBytes;
  DWORD read = 0;
  if (ok && size > 0) {
    bytes.resize(size);
    ok = ReadFile(file, bytes.data(), size, &read, nullptr) != FALSE && read == size;
  }
  CloseHandle(file);
  if (!ok) bytes.clear();
  return ok ? FileRead::Read : FileRead::Failed;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The DACL of a file only the user the process runs as may open: one ACE
// for the token's user, and none inherited from the folder. Its parts live
// as long as it does.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool haveUser =
        size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size) != FALSE;
    CloseHandle(token);
    if (!haveUser) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ready_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             // Protected: the folder's inheritable ACEs (Users may read, say) are not added.
             SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* Attributes() noexcept { return ready_ ? &attributes_ : nullptr; }
  bool Ready() const noexcept { return ready_; }

 private:
  Bytes user_;
  Bytes acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// Every folder of path, from the top: those there already are passed over.
// Only the last one's existence decides.
bool MakeFolders(const std::string& path, SECURITY_ATTRIBUTES* attributes, std::string& why) {
  for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos; at = path.find_first_of("\\/", at + 1))
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  if (CreateDirectoryA(path.c_str(), attributes) || GetLastError() == ERROR_ALREADY_EXISTS) {
    const DWORD attributesNow = GetFileAttributesA(path.c_str());
    if (attributesNow != INVALID_FILE_ATTRIBUTES && (attributesNow & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  }
  why = "the folder " + path + " cannot be made (" + SystemError(GetLastError()) + ")";
  return false;
}

// The folders beside own/: own/ itself comes whole with its pair.
bool MakeLayout(const opcua::PkiPaths& paths, std::string& why) {
  for (const std::string* folder : {&paths.TrustedFolder, &paths.RejectedFolder}) {
    if (!MakeFolders(*folder, nullptr, why)) return false;
  }
  return true;
}

// A file of its own name, written whole and flushed, or none at all.
bool WriteNewFile(const std::string& path, const Bytes& bytes, SECURITY_ATTRIBUTES* attributes, std::string& why) {
  DeleteFileA(path.c_str());  // a scratch file left by a process that died
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = path + " cannot be written (" + SystemError(GetLastError()) + ")";
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
            written == bytes.size();
  ok = FlushFileBuffers(file) != FALSE && ok;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (ok) return true;
  DeleteFileA(path.c_str());
  why = path + " cannot be written (" + SystemError(error) + ")";
  return false;
}

std::string ScratchName(const std::string& path) { return path + "." + std::to_string(GetCurrentProcessId()) + ".new"; }

// Our pair's files in a folder laid out as own/ is: own/ itself, or the
// scratch folder in which a new pair is made whole.
struct PairFiles {
  std::string Folder, PrivateFolder, Certificate, Key;
};

PairFiles PairIn(const std::string& folder) {
  const std::string privateFolder = folder + "\\" + opcua::kPrivateFolderName;
  return {folder, privateFolder, folder + "\\" + opcua::kOwnCertificateName,
          privateFolder + "\\" + opcua::kOwnKeyName};
}

void RemovePair(const PairFiles& files) {
  DeleteFileA(files.Key.c_str());
  DeleteFileA(files.Certificate.c_str());
  RemoveDirectoryA(files.PrivateFolder.c_str());
  RemoveDirectoryA(files.Folder.c_str());
}

// The key's folder and file are the owner's alone.
bool WritePair(const PairFiles& files, const crypto::ApplicationCertificate& made, OwnerOnly& ownerOnly,
               std::string& why) {
  return MakeFolders(files.Folder, nullptr, why) && MakeFolders(files.PrivateFolder, ownerOnly.Attributes(), why) &&
         WriteNewFile(files.Key, made.PrivateKeyDer, ownerOnly.Attributes(), why) &&
         WriteNewFile(files.Certificate, made.Der, nullptr, why);
}

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
  return std::string(name, size);
}

std::string Incomplete(const std::string& present, const std::string& missing) {
  return present + " is there but not " + missing +
         ": the pair is incomplete (blockhost cert --renew makes a new one, keeping the old files as .old)";
}

bool KeyBelongsTo(const crypto::RsaPrivateKey& key, const crypto::RsaPublicKey& certificateKey,
                  crypto::RandomSource& random) {
  crypto::SeededGenerator generator;
  if (!generator.Seed(random)) return false;
  const auto* probe = reinterpret_cast<const std::uint8_t*>(kPairProbe);
  Bytes signature;
  return crypto::SignRsa(key, crypto::RsaSignatureScheme::Pkcs1v15Sha256, generator, probe, sizeof kPairProbe,
                         signature) == crypto::AsymmetricFault::None &&
         crypto::VerifyRsa(certificateKey, crypto::RsaSignatureScheme::Pkcs1v15Sha256, probe, sizeof kPairProbe,
                           signature.data(), signature.size()) == crypto::AsymmetricFault::None;
}

// The certificate files of a folder (trusted/), each read whole; one that
// cannot be read is left out, as it could vouch for nothing.
std::vector<Bytes> CertificatesIn(const std::string& folder) {
  std::vector<Bytes> trusted;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return trusted;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !opcua::IsCertificateFileName(found.cFileName)) continue;
    Bytes der;
    if (ReadBytes(folder + "\\" + found.cFileName, der) == FileRead::Read && !der.empty()) trusted.push_back(std::move(der));
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return trusted;
}

enum class PairRead { Read, Missing, Broken };

// Our pair as the folder holds it; Missing when neither file is there.
PairRead ReadPair(const opcua::PkiPaths& paths, crypto::RandomSource& random, opcua::OwnCertificate& own,
                  std::string& why) {
  why.clear();
  Bytes der, keyDer;
  const FileRead certificateRead = ReadBytes(paths.OwnCertificate, der);
  const FileRead keyRead = ReadBytes(paths.OwnKey, keyDer);
  if (certificateRead == FileRead::Missing && keyRead == FileRead::Missing) return PairRead::Missing;
  if (certificateRead == FileRead::Missing) why = Incomplete(paths.OwnKey, paths.OwnCertificate);
  else if (keyRead == FileRead::Missing) why = Incomplete(paths.OwnCertificate, paths.OwnKey);
  else if (certificateRead != FileRead::Read) why = paths.OwnCertificate + " cannot be read";
  // The key is its maker's alone: a bridge running as another user is refused.
  else if (keyRead == FileRead::Denied)
    why = paths.OwnKey + " may not be read by the user this process runs as (the key is readable by the user"
          " who made it only: make the pair as the user the host runs as, with blockhost cert --renew)";
  else if (keyRead == FileRead::Failed) why = paths.OwnKey + " cannot be read";
  if (!why.empty()) return PairRead::Broken;
  crypto::RsaPublicKey certificateKey;
  crypto::CertificateFacts facts;
  crypto::RsaPrivateKey key;
  if (!crypto::ReadCertificateKey(der, certificateKey) || !crypto::ReadCertificateFacts(der, facts))
    why = paths.OwnCertificate + " is no X.509 certificate with an RSA key";
  else if (facts.ApplicationUri.empty())
    why = paths.OwnCertificate + " names no ApplicationUri in its subjectAltName";
  else if (!crypto::DecodePrivateKey(keyDer, key))
    why = paths.OwnKey + " is no RSA private key (PKCS#8 or PKCS#1 DER)";
  else if (!KeyBelongsTo(key, certificateKey, random))
    why = paths.OwnKey + " is not the key of " + paths.OwnCertificate;
  if (!why.empty()) {
    why += " (blockhost cert --renew makes a new pair, keeping the old files as .old)";
    return PairRead::Broken;
  }
  key.Public = certificateKey;
  own.Der = std::move(der);
  own.Key = std::move(key);
  own.ApplicationUri = facts.ApplicationUri;
  own.Path = paths.OwnCertificate;
  return PairRead::Read;
}

// A rename that may not replace what is there (replace false) fails when
// another process put its file there first.
bool Rename(const std::string& from, const std::string& to, bool replace) {
  return MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
}

std::string NotPlaced(const opcua::PkiPaths& paths, DWORD error) {
  return "our new certificate cannot be put in " + paths.OwnFolder + " (" + SystemError(error) + ")";
}

// own/ made whole: false, with the scratch folder gone, when another
// process's own/ came first.
bool PlaceFolder(const opcua::PkiPaths& paths, const crypto::ApplicationCertificate& made, OwnerOnly& ownerOnly,
                 std::string& why) {
  const PairFiles scratch = PairIn(ScratchName(paths.OwnFolder));
  RemovePair(scratch);
  bool placed = WritePair(scratch, made, ownerOnly, why);
  if (placed && !Rename(scratch.Folder, paths.OwnFolder, false)) {
    why = NotPlaced(paths, GetLastError());
    placed = false;
  }
  if (!placed) RemovePair(scratch);
  return placed;
}

// Into an own/ that is there: scratch files beside the pair's, renamed
// over them, ours first kept as .old files when replace says so.
bool PlaceFiles(const opcua::PkiPaths& paths, const crypto::ApplicationCertificate& made, bool replace,
                OwnerOnly& ownerOnly, std::string& why) {
  const PairFiles target = PairIn(paths.OwnFolder);
  PairFiles scratch = target;
  scratch.Certificate = ScratchName(target.Certificate);
  scratch.Key = ScratchName(target.Key);
  if (!WritePair(scratch, made, ownerOnly, why)) {
    DeleteFileA(scratch.Key.c_str());
    DeleteFileA(scratch.Certificate.c_str());
    return false;
  }
  bool placed = true;
  if (replace) {
    for (const std::string* file : {&target.Key, &target.Certificate}) {
      if (Exists(*file) && !Rename(*file, *file + opcua::kReplacedSuffix, true)) placed = false;
    }
  }
  placed = placed && Rename(scratch.Key, target.Key, replace) && Rename(scratch.Certificate, target.Certificate, true);
  if (placed) return true;
  why = NotPlaced(paths, GetLastError());
  DeleteFileA(scratch.Key.c_str());
  DeleteFileA(scratch.Certificate.c_str());
  return false;
}

}  // namespace

class PkiFolder::Held {
 public:
  explicit Held(const PkiFolder& folder) noexcept : lock_(folder.lock_) { EnterCriticalSection(&lock_); }
  ~Held() { LeaveCriticalSection(&lock_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

// The lock is made when the object is, at the library's load (without any
// wait), and gone at its unload, when no thread of the library runs.
PkiFolder::PkiFolder(crypto::RandomSource& random) noexcept : random_(random) { InitializeCriticalSection(&lock_); }

PkiFolder::~PkiFolder() { DeleteCriticalSection(&lock_); }

// The host's thread gives the folder at every settings read, while a
// poller may hold the lock for as long as a new key takes: the folder is
// written by that one thread only, so it reads it without the lock, and
// waits only when the folder really changes.
void PkiFolder::UseFolder(const std::string& root) {
  if (root == root_) return;
  const Held held(*this);
  root_ = root;
}

opcua::PkiPaths PkiFolder::Paths() const {
  const Held held(*this);
  return opcua::PkiPathsIn(root_);
}

bool PkiFolder::MadeLast() const {
  const Held held(*this);
  return madeLast_;
}

bool PkiFolder::Own(opcua::OwnCertificate& own, std::string& why) {
  const Held held(*this);
  why.clear();
  madeLast_ = false;
  const opcua::PkiPaths paths = opcua::PkiPathsIn(root_);
  switch (ReadPair(paths, random_, own, why)) {
    case PairRead::Read: return true;
    case PairRead::Broken: return false;
    case PairRead::Missing: break;
  }
  if (MakePair(paths, false, own, why)) return true;
  // Another process made the pair first: its files are the ones to use.
  if (Exists(paths.OwnKey) && ReadPair(paths, random_, own, why) == PairRead::Read) {
    why.clear();
    return true;
  }
  return false;
}

bool PkiFolder::Renew(opcua::OwnCertificate& own, std::string& why) {
  const Held held(*this);
  why.clear();
  madeLast_ = false;
  return MakePair(opcua::PkiPathsIn(root_), true, own, why);
}

// A first pair is made whole in a scratch folder, renamed to own/ in one
// step: a process racing this one finds own/ taken and reads the pair in it,
// never half of it. Into an own/ that is there already (a renewal, or a
// pair deleted by hand), the pair comes file by file, the key first.
// replace: ours are kept as .old files, and the new pair takes their place.
bool PkiFolder::MakePair(const opcua::PkiPaths& paths, bool replace, opcua::OwnCertificate& own, std::string& why) {
  OwnerOnly ownerOnly;
  if (!ownerOnly.Ready()) {
    why = "the process's user cannot be read from its token (" + SystemError(GetLastError()) +
          "), so the private key cannot be written readable by that user only";
    return false;
  }
  if (!MakeLayout(paths, why)) return false;
  crypto::ApplicationCertificate made;
  std::string uri;
  if (!MakeCertificate(made, uri, why)) return false;
  const bool placed = Exists(paths.OwnFolder) ? PlaceFiles(paths, made, replace, ownerOnly, why)
                                              : PlaceFolder(paths, made, ownerOnly, why);
  if (!placed) return false;
  own.Der = std::move(made.Der);
  own.Key = std::move(made.Key);
  own.ApplicationUri = uri;
  own.Path = paths.OwnCertificate;
  madeLast_ = true;
  return true;
}

bool PkiFolder::MakeCertificate(crypto::ApplicationCertificate& made, std::string& uri, std::string& why) {
  const std::string computer = ComputerName();
  crypto::CertificateRequest request;
  request.CommonName = opcua::OwnCommonName(computer);
  request.Organization = opcua::kOwnOrganization;
  request.ApplicationUri = opcua::OwnApplicationUri(computer);
  request.DnsNames = {computer};
  request.NotBeforeUnix = NowUnix() - opcua::kOwnBackdateSeconds;
  request.ValidDays = opcua::kOwnValidDays;
  const crypto::CertificateFault fault = crypto::MakeApplicationCertificate(request, random_, made);
  uri = request.ApplicationUri;
  if (fault == crypto::CertificateFault::None) return true;
  why = std::string("our certificate cannot be made: ") + crypto::DescribeCertificateFault(fault);
  return false;
}

std::vector<Bytes> PkiFolder::Trusted() {
  const Held held(*this);
  return CertificatesIn(opcua::PkiPathsIn(root_).TrustedFolder);
}

opcua::PkiFolderFacts PkiFolder::Facts() const {
  const Held held(*this);
  const opcua::PkiPaths paths = opcua::PkiPathsIn(root_);
  opcua::PkiFolderFacts facts;
  facts.Folder = paths.Root;
  facts.OwnCertificatePath = paths.OwnCertificate;
  ReadBytes(paths.OwnCertificate, facts.OwnDer);
  facts.TrustedFolder = paths.TrustedFolder;
  facts.RejectedFolder = paths.RejectedFolder;
  facts.TrustedCertificates = CertificatesIn(paths.TrustedFolder).size();
  return facts;
}

std::string PkiFolder::Reject(const Bytes& der, std::string& why) {
  const Held held(*this);
  why.clear();
  const opcua::PkiPaths paths = opcua::PkiPathsIn(root_);
  crypto::CertificateFacts facts;
  crypto::ReadCertificateFacts(der, facts);  // a certificate that does not read is saved under the plain name
  const std::string path =
      paths.RejectedFolder + "\\" + opcua::RejectedFileName(facts.CommonName, crypto::ThumbprintText(der));
  // The name holds the thumbprint: a file of that name holds this certificate.
  if (Exists(path)) return path;
  if (!MakeFolders(paths.RejectedFolder, nullptr, why)) return {};
  const std::string scratch = ScratchName(path);
  if (!WriteNewFile(scratch, der, nullptr, why)) return {};
  if (!Rename(scratch, path, false)) {
    const DWORD error = GetLastError();
    DeleteFileA(scratch.c_str());
    if (!Exists(path)) {
      why = path + " cannot be written (" + SystemError(error) + ")";
      return {};
    }
  }
  return path;
}

std::string PkiFolder::TrustedFolder() const { return Paths().TrustedFolder; }

std::int64_t PkiFolder::NowUnix() const noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>((ticks - kFileTimeAtUnixEpoch) / kFileTimePerSecond);
}

}  // namespace ostrel::bridge
