#pragma once

namespace pelk::core {

// Keeps OpenSSL's global state for the life of the process. By default OpenSSL frees its locks and
// tables from an exit handler, while the I/O thread (never stopped at exit) may still be closing a
// TLS connection: it would lock a lock already destroyed. Call before anything else uses OpenSSL
// (curl's global set-up, a TLS context); later calls do nothing. Thread-safety: any thread.
void keepOpenSSLUntilExit();

}  // namespace pelk::core
