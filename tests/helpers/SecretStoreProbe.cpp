// secret_store_probe read|find|write|remove <account> [value]: runs one
// operation of the credential store and prints its status ("success",
// "notFound" or "unavailable"), then the value read, if any.

#include "Platform/Libsecret/LibsecretStore.h"

#include <cstdio>
#include <cstring>

namespace {

// Maps a status to the word printed; "?" covers a value outside the three enumerators.
const char *name(SecretStore::Status status)
{
    switch (status) {
    case SecretStore::Status::success:
        return "success";
    case SecretStore::Status::notFound:
        return "notFound";
    case SecretStore::Status::unavailable:
        return "unavailable";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    // Both the operation and the account are required; otherwise exit 2.
    if (argc < 3) {
        std::fprintf(stderr, "usage: secret_store_probe read|find|write|remove <account> [value]\n");
        return 2;
    }
    LibsecretStore store(QString::fromLatin1(LibsecretStore::applicationService));
    const QString account = QString::fromUtf8(argv[2]);
    const char *operation = argv[1];
    if (std::strcmp(operation, "read") == 0) {
        const SecretStore::Lookup lookup = store.read(account);
        // The status is printed, then the data after one space; the data goes through %s, so the
        // printed value stops at its first NUL byte.
        std::printf("%s %s\n", name(lookup.status), lookup.data.constData());
    } else if (std::strcmp(operation, "find") == 0) {
        std::printf("%s\n", name(store.find(account)));
    } else if (std::strcmp(operation, "write") == 0 && argc == 4) {
        std::printf("%s\n", name(store.write(account, QByteArray(argv[3]))));
    } else if (std::strcmp(operation, "remove") == 0) {
        std::printf("%s\n", name(store.remove(account)));
    } else {
        return 2;
    }
    // Exit 0 even for notFound or unavailable: callers read the printed status.
    return 0;
}
