#pragma once

// NSS names a structure member "slots", which Qt defines as a keyword macro.
#pragma push_macro("slots")
#undef slots
#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <pkcs11.h>
#include <prerror.h>
#include <secerr.h>
#include <xmlsec/nss/app.h>
#include <xmlsec/nss/crypto.h>
#include <xmlsec/nss/pkikeys.h>
#include <xmlsec/nss/x509.h>
#pragma pop_macro("slots")
