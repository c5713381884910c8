/*
 * Deleters that pass NSS certificates, keys and slots to their NSS destroy or free call, and
 * unique_ptr types built on them.
 */
#pragma once

#include "NssHeaders.h"

#include <memory>

// Owners of NSS objects.
struct TCertDeleter {
    void operator()(CERTCertificate* ACert) const noexcept { CERT_DestroyCertificate(ACert); }
};
struct TPublicKeyDeleter {
    void operator()(SECKEYPublicKey* AKey) const noexcept { SECKEY_DestroyPublicKey(AKey); }
};
struct TPrivateKeyDeleter {
    void operator()(SECKEYPrivateKey* AKey) const noexcept { SECKEY_DestroyPrivateKey(AKey); }
};
// PK11_FreeSlot drops one reference, so each TSlotPtr must own the slot reference it holds.
struct TSlotDeleter {
    void operator()(PK11SlotInfo* ASlot) const noexcept { PK11_FreeSlot(ASlot); }
};
using TCertPtr = std::unique_ptr<CERTCertificate, TCertDeleter>;
using TPublicKeyPtr = std::unique_ptr<SECKEYPublicKey, TPublicKeyDeleter>;
using TPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, TPrivateKeyDeleter>;
using TSlotPtr = std::unique_ptr<PK11SlotInfo, TSlotDeleter>;
