#include "Core/LogStore.h"
#include "Core/Uuid.h"
#include "Platform/Libsecret/LibsecretStore.h"
#include "Storage/Keychain.h"
#include "support/FakeSecretStore.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { LogStore::instance().clear(); }

    static QStringList keychainLog()
    {
        QStringList lines;
        for (const LogStore::Entry &entry : LogStore::instance().entries()) {
            if (entry.category == QLatin1String("Keychain"))
                lines << entry.message;
        }
        return lines;
    }

    FakeSecretStore m_store;
    // Made anew where a case needs an empty cache.
    std::optional<Keychain> m_keychain{std::in_place, m_store};
};

TEST_F(KeychainTest, AbsenceIsAskedOnceThenRemembered)
{
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcpServerToken")), std::nullopt);
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcpServerToken")), std::nullopt);
    EXPECT_FALSE(m_keychain->hasValue(QStringLiteral("mcpServerToken")));
    EXPECT_EQ(m_keychain->read(QStringLiteral("mcpServerToken")).status, Keychain::ReadStatus::notFound);
    EXPECT_EQ(m_store.reads, 1);
    EXPECT_EQ(m_store.finds, 0);
    EXPECT_TRUE(keychainLog().isEmpty());
}

TEST_F(KeychainTest, HasValueAsksTheStoreUntilTheAccountIsCached)
{
    m_store.items.insert(QStringLiteral("a"), "1");
    EXPECT_TRUE(m_keychain->hasValue(QStringLiteral("a")));
    EXPECT_FALSE(m_keychain->hasValue(QStringLiteral("b")));
    EXPECT_FALSE(m_keychain->hasValue(QStringLiteral("b")));
    EXPECT_EQ(m_store.finds, 3);
    EXPECT_EQ(m_store.reads, 0) << "testing never reads the secret";

    EXPECT_EQ(m_keychain->get(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_TRUE(m_keychain->hasValue(QStringLiteral("a")));
    EXPECT_EQ(m_store.finds, 3);
}

TEST_F(KeychainTest, WritesAndDeletesUpdateTheCache)
{
    ASSERT_TRUE(m_keychain->set(QStringLiteral("tøken"), QStringLiteral("mcp.X.token")));
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcp.X.token")), QStringLiteral("tøken"));
    EXPECT_EQ(m_store.items.value(QStringLiteral("mcp.X.token")), QStringLiteral("tøken").toUtf8());
    EXPECT_EQ(m_store.reads, 0);

    m_store.unavailable = true;
    EXPECT_FALSE(m_keychain->set(QStringLiteral("other"), QStringLiteral("mcp.X.token")));
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcp.X.token")), QStringLiteral("tøken"))
        << "a failed write changes nothing";

    // A deletion the keyring refused leaves the item, and the cache says so.
    EXPECT_FALSE(m_keychain->remove(QStringLiteral("mcp.X.token")));
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcp.X.token")), QStringLiteral("tøken"));
    EXPECT_TRUE(m_keychain->hasValue(QStringLiteral("mcp.X.token")));
    EXPECT_TRUE(m_store.items.contains(QStringLiteral("mcp.X.token")));
    EXPECT_EQ(m_store.reads, 0);

    m_store.unavailable = false;
    EXPECT_TRUE(m_keychain->remove(QStringLiteral("mcp.X.token")));
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcp.X.token")), std::nullopt);
    EXPECT_EQ(m_store.reads, 0);
    EXPECT_TRUE(m_keychain->remove(QStringLiteral("never.stored"))) << "deleting a missing item succeeds";
}

// A locked keyring must not look empty: a caller that creates a token when
// none exists would otherwise replace the one it could not read. Nor may
// the failure outlive an unlock.
TEST_F(KeychainTest, FailedReadIsToldApartLoggedOnceAndAskedAgainUntilItReads)
{
    m_store.items.insert(QStringLiteral("mcpServerToken"), "kept");
    m_store.unavailable = true;
    EXPECT_EQ(m_keychain->read(QStringLiteral("mcpServerToken")).status, Keychain::ReadStatus::unavailable);
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcpServerToken")), std::nullopt);
    EXPECT_EQ(m_keychain->read(QStringLiteral("mcpServerToken")).status, Keychain::ReadStatus::unavailable);
    EXPECT_EQ(m_store.reads, 3) << "a failure is not remembered";
    EXPECT_EQ(keychainLog(),
              QStringList({QStringLiteral("keychain read failed for mcpServerToken: the keyring is locked")}));

    // Unlocked: the very next read finds the value.
    m_store.unavailable = false;
    const Keychain::ReadResult unlocked = m_keychain->read(QStringLiteral("mcpServerToken"));
    EXPECT_EQ(unlocked.status, Keychain::ReadStatus::found);
    EXPECT_EQ(unlocked.value, QStringLiteral("kept"));
    EXPECT_EQ(m_store.reads, 4);
    EXPECT_EQ(m_keychain->get(QStringLiteral("mcpServerToken")), QStringLiteral("kept"));
    EXPECT_EQ(m_store.reads, 4) << "an answer is remembered";

    // Locked again after a good read: a new streak of failures is logged anew.
    m_keychain.emplace(m_store);
    LogStore::instance().clear();
    m_store.unavailable = true;
    m_keychain->read(QStringLiteral("mcpServerToken"));
    EXPECT_EQ(keychainLog().size(), 1);
}

// No token, a token that cannot be read now, and a keyring that cannot
// answer are three answers, and each changes as the keyring does.
TEST_F(KeychainTest, PresenceTellsAbsentUnreadableAndUnavailableApart)
{
    using Presence = Keychain::Presence;
    const QString account = QStringLiteral("mcp.X.token");
    const struct {
        const char *name;
        bool stored;
        bool unavailable;
        bool showsLockedItems;
        Presence presence;
    } cases[] = {
        {"stored, unlocked", true, false, false, Presence::stored},
        {"nothing stored, unlocked", false, false, false, Presence::absent},
        {"stored, locked, item visible", true, true, true, Presence::unreadable},
        {"nothing stored, locked, items visible", false, true, true, Presence::unavailable},
        {"stored, keyring hides everything", true, true, false, Presence::unavailable},
        {"nothing stored, keyring hides everything", false, true, false, Presence::unavailable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_keychain.emplace(m_store);
        m_store.items.clear();
        if (c.stored)
            m_store.items.insert(account, "secret");
        m_store.unavailable = c.unavailable;
        m_store.showsLockedItems = c.showsLockedItems;
        EXPECT_EQ(m_keychain->presence(account), c.presence);
        EXPECT_EQ(m_keychain->presence(account), c.presence) << "asked again, the same";
        m_store.unavailable = false;
        EXPECT_EQ(m_keychain->presence(account), c.stored ? Presence::stored : Presence::absent) << "once unlocked";
    }
}

TEST_F(KeychainTest, DataThatIsNotUtf8ReadsAsNothing)
{
    m_store.items.insert(QStringLiteral("binary"), QByteArray("\xff\xfe\x00", 3));
    EXPECT_EQ(m_keychain->get(QStringLiteral("binary")), std::nullopt);
}

// Answers reads with what it held when asked, but only once the test lets
// the reader go on, so a write or a deletion can land while a read is out.
class HeldReadStore final : public SecretStore {
public:
    Lookup read(const QString &account) override
    {
        const Lookup answer = inner.read(account);
        entered.release();
        proceed.acquire();
        return answer;
    }
    Status find(const QString &account) override { return inner.find(account); }
    Status write(const QString &account, const QByteArray &data) override { return inner.write(account, data); }
    Status remove(const QString &account) override { return inner.remove(account); }

    FakeSecretStore inner;
    QSemaphore entered;
    QSemaphore proceed;
};

// A read that was already asking the store when the account changed must
// not put its older answer in the cache over the change.
TEST(KeychainRace, ChangeDuringAReadIsNotUndoneByIt)
{
    struct Case {
        const char *name;
        std::function<void(Keychain &, const QString &)> change;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"set",
         [](Keychain &keychain, const QString &account) { ASSERT_TRUE(keychain.set(QStringLiteral("new"), account)); },
         QStringLiteral("new")},
        {"remove", [](Keychain &keychain, const QString &account) { ASSERT_TRUE(keychain.remove(account)); },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeldReadStore store;
        Keychain keychain(store);
        const QString account = QStringLiteral("mcpServerToken");
        store.inner.items.insert(account, "old");

        std::thread reader([&] { keychain.get(account); });
        ASSERT_TRUE(store.entered.tryAcquire(1, 10'000));
        c.change(keychain, account);
        store.proceed.release();
        reader.join();

        EXPECT_EQ(keychain.get(account), c.expected);
        EXPECT_EQ(store.inner.reads, 1) << "the change is answered from the cache";
    }
}

// The real store behind the cache: the Secret Service of the test session.
TEST(KeychainOnSecretService, ValueSurvivesAFreshCache)
{
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a D-Bus session with a Secret Service (scripts/test)";
    const QString account = QStringLiteral("mcp.") + Uuid::text(Uuid::fresh()) + QStringLiteral(".token");
    LibsecretStore service(QString::fromLatin1(LibsecretStore::applicationService));
    ASSERT_TRUE(Keychain(service).set(QStringLiteral("token-value"), account));
    // A fresh cache: each read asks the service.
    EXPECT_EQ(Keychain(service).get(account), QStringLiteral("token-value"));
    EXPECT_TRUE(Keychain(service).remove(account));
    EXPECT_EQ(Keychain(service).read(account).status, Keychain::ReadStatus::notFound);
}

} // namespace
