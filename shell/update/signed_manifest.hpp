#pragma once
// Updates are trusted only when the publisher signed them: the manifest's exact bytes, signed with
// ECDSA P-256 over SHA-256, the signature in a file beside the manifest (older executables never
// ask for it). The executable carries the public keys; any one of them may have signed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// One base64 SubjectPublicKeyInfo (DER) a line; blank lines and lines starting with '#' are left out,
// and so is a line that is no base64.
std::vector<std::string> readUpdateKeys(std::string_view text);

// Whether `signatureText`, base64 of r then s (white space around it allowed), signs `manifest`
// under one of `keys`.
bool manifestSigned(std::string_view manifest, std::string_view signatureText,
                    const std::vector<std::string>& keys);

// Standard base64 with padding; nothing for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace torvane
