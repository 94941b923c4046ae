#pragma once

#include <QString>

struct ssh_key_struct;

// An SSH public key as a known-hosts line carries it after the host: its type
// name, one blank, and the Base64 of its blob. Empty when it cannot be exported.
QString ssh_host_key_text(ssh_key_struct* key);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key's blob, as
// OpenSSH shows it; empty when the text is not a key in the form above.
QString ssh_host_key_fingerprint(const QString& key_text);
