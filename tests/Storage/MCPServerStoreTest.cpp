/*
 * Checks MCPServerStore, which keeps MCP server configs as a JSON array under MCPServerStore::key
 * in a PreferenceStore and their tokens in a Keychain backed by a FakeSecretStore. The cases cover
 * reading damaged lists, changes that act by id and write and emit serversChanged only when the
 * list changed, and trimmed tokens kept under each server's tokenAccount. They also cover removal
 * while the keyring is locked, guided by notes saved under tokensToDeleteKey. A later launch is
 * modeled by a new PreferenceStore over the same file and a Keychain emplaced afresh, so no cached
 * keyring answer carries over. The JSON form and the defaults of MCPServerConfig::makeNew are
 * checked last.
 */
#include "Storage/MCPServerStore.h"

#include "Storage/Keychain.h"
#include "Storage/PreferenceStore.h"
#include "support/FakeSecretStore.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// Lets googletest print a failing MCPServerConfig as compact JSON rather than raw bytes.
void PrintTo(const MCPServerConfig &server, std::ostream *os)
{
    *os << QJsonDocument(server.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// Fixed ids keep tokenAccount names predictable, as the account string checked in the token test
// shows.
const QUuid garden = QUuid("{6A1F0C3E-0000-4000-8000-000000000001}");
const QUuid tools = QUuid("{6A1F0C3E-0000-4000-8000-000000000002}");
const QUuid added = QUuid("{6A1F0C3E-0000-4000-8000-000000000003}");

const MCPServerConfig gardenServer{garden, "Garden", "https://garden.example/mcp", true};
const MCPServerConfig toolsServer{tools, "Tools", "http://127.0.0.1:9000/mcp", false};
// Same name, endpoint and enabled flag that makeNew gives, as the last test checks.
const MCPServerConfig addedServer{added, "New MCP Server", "https://", true};

// Builds the compact array the tests compare against the bytes the store writes, so any
// write-through must produce exactly this form.
QByteArray json(const QList<MCPServerConfig> &servers)
{
    QJsonArray array;
    for (const MCPServerConfig &server : servers)
        array.append(server.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

class MCPServerStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Created after m_secrets exists, and kept in an optional so a case can emplace a fresh
        // keychain with an empty cache.
        m_keychain.emplace(m_secrets);
    }

    QString path() const { return m_dir.filePath("preferences.json"); }

    QTemporaryDir m_dir;
    FakeSecretStore m_secrets;
    // Made anew where a case starts over with an empty cache, as a new launch does.
    std::optional<Keychain> m_keychain;
};

TEST_F(MCPServerStoreTest, ReadsTheStoredListAndKeepsTheValidEntriesOfADamagedOne)
{
    // Entries damaged one way each: without enabled is dropped, a lower-case id with an unknown
    // member still reads as gardenServer, and a non-UUID id or a numeric name is dropped.
    QJsonObject withoutEnabled = toolsServer.toJson();
    withoutEnabled.remove("enabled");
    QJsonObject lowerCaseAndExtra = gardenServer.toJson();
    lowerCaseAndExtra["id"] = garden.toString(QUuid::WithoutBraces).toLower();
    lowerCaseAndExtra["colour"] = "green";
    QJsonObject badID = toolsServer.toJson();
    badID["id"] = "not-a-uuid";
    QJsonObject numericName = toolsServer.toJson();
    numericName["name"] = 7;

    const struct {
        const char *what;
        std::optional<PreferenceStore::Value> stored;
        QList<MCPServerConfig> servers;
    } cases[] = {
        {"nothing stored", std::nullopt, {}},
        {"a list", json({gardenServer, toolsServer}), {gardenServer, toolsServer}},
        {"an entry without enabled",
         QJsonDocument(QJsonArray{withoutEnabled, gardenServer.toJson()}).toJson(),
         {gardenServer}},
        {"a lower-case id and an unknown member", QJsonDocument(QJsonArray{lowerCaseAndExtra}).toJson(), {gardenServer}},
        {"an id that is no UUID, a name that is a number",
         QJsonDocument(QJsonArray{badID, numericName, gardenServer.toJson(), 3}).toJson(),
         {gardenServer}},
        {"not JSON", QByteArray("[{\"id\":"), {}},
        {"a JSON object, not an array", QJsonDocument(gardenServer.toJson()).toJson(), {}},
        {"text instead of data", QString::fromUtf8(json({gardenServer})), {}},
    };
    // Each row starts from a removed file, so nothing from an earlier row is read back.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        QFile::remove(path());
        PreferenceStore defaults(path());
        if (row.stored)
            defaults.set(MCPServerStore::key, *row.stored);
        // Taken before the store is built, to prove that reading a damaged value does not rewrite
        // it.
        const std::optional<PreferenceStore::Value> before = defaults.value(MCPServerStore::key);

        MCPServerStore store(defaults, *m_keychain);
        EXPECT_EQ(store.servers(), row.servers);
        EXPECT_EQ(defaults.value(MCPServerStore::key), before) << "reading leaves the stored value alone";

        // The next change stores the valid entries with the new one, so
        // nothing the user could still see is lost.
        store.add(addedServer);
        QList<MCPServerConfig> expected = row.servers;
        expected.append(addedServer);
        // Damaged entries are dropped from the rewrite: for the row with a bad id, a numeric name
        // and the bare 3, only gardenServer and addedServer are stored.
        EXPECT_EQ(defaults.data(MCPServerStore::key), json(expected));
        PreferenceStore reread(path());
        // A new PreferenceStore reads the file, so this checks what was written to disk, not the
        // copy held in memory.
        EXPECT_EQ(MCPServerStore(reread, *m_keychain).servers(), expected) << "the file holds what is in memory";
    }
}

TEST_F(MCPServerStoreTest, ChangesActOnIdsAndWriteThroughOnlyWhenTheListChanged)
{
    MCPServerConfig gardenDisabled = gardenServer;
    gardenDisabled.enabled = false;
    // Entries differing only in enabled must compare unequal, or the first row could not tell an
    // update from no change.
    ASSERT_NE(gardenDisabled, gardenServer) << "equality covers every field";
    MCPServerConfig stranger = addedServer;
    // An id not present in any initial list, so an update with it matches no entry.
    stranger.id = QUuid("{6A1F0C3E-0000-4000-8000-0000000000FF}");
    MCPServerConfig twinRenamed = gardenServer;
    // Same id as gardenServer with another name, used to show which of two equal-id entries update
    // changes.
    twinRenamed.name = "Renamed";

    const struct {
        const char *what;
        QList<MCPServerConfig> initial;
        std::function<void(MCPServerStore &)> change;
        QList<MCPServerConfig> servers;
        bool writes;
        QStringList tokensLeft;
    } cases[] = {
        {"update replaces the entry with the same id",
         {gardenServer, toolsServer},
         [&](MCPServerStore &store) { store.update(gardenDisabled); },
         {gardenDisabled, toolsServer},
         true,
         {gardenServer.tokenAccount(), toolsServer.tokenAccount()}},
        {"update of an unknown id does nothing",
         {gardenServer},
         [&](MCPServerStore &store) { store.update(stranger); },
         {gardenServer},
         false,
         {gardenServer.tokenAccount(), toolsServer.tokenAccount()}},
        {"update changes only the first of two entries with one id",
         {gardenServer, toolsServer, gardenServer},
         [&](MCPServerStore &store) { store.update(twinRenamed); },
         {twinRenamed, toolsServer, gardenServer},
         true,
         {gardenServer.tokenAccount(), toolsServer.tokenAccount()}},
        {"delete removes every entry with the id and its token",
         {gardenServer, toolsServer, gardenServer},
         [&](MCPServerStore &store) { store.remove(gardenDisabled); },
         {toolsServer},
         true,
         {toolsServer.tokenAccount()}},
        {"delete of an id not in the list still removes its token",
         {toolsServer},
         [&](MCPServerStore &store) { store.remove(gardenServer); },
         {toolsServer},
         true,
         {toolsServer.tokenAccount()}},
    };
    // remove is given a config but matches by id: gardenDisabled removes both gardenServer entries
    // and their token.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        QFile::remove(path());
        // A fresh keychain per row, so cached answers from the last row cannot hide what the store
        // does with the keyring.
        m_keychain.emplace(m_secrets);
        m_secrets.items = {{gardenServer.tokenAccount(), "g-token"}, {toolsServer.tokenAccount(), "t-token"}};
        PreferenceStore defaults(path());
        // Stored with spaces, so an untouched value is told apart from a rewrite.
        const QByteArray initial = QJsonDocument([&] {
                                       QJsonArray array;
                                       for (const MCPServerConfig &server : row.initial)
                                           array.append(server.toJson());
                                       return array;
                                   }())
                                       .toJson(QJsonDocument::Indented);
        defaults.set(MCPServerStore::key, initial);
        MCPServerStore store(defaults, *m_keychain);
        // The spy is attached after construction, so only signals from the change itself are
        // counted.
        QSignalSpy changed(&store, &MCPServerStore::serversChanged);

        row.change(store);

        EXPECT_EQ(store.servers(), row.servers);
        // A rewrite stores the compact form, so unchanged indented bytes show no write happened.
        EXPECT_EQ(defaults.data(MCPServerStore::key), row.writes ? json(row.servers) : initial);
        EXPECT_EQ(changed.count(), row.writes ? 1 : 0);
        // Accounts read "mcp.<id>.token", so after sorting the garden account (id ending 1) comes
        // before the tools one (ending 2), the order the expected lists use.
        QStringList left = m_secrets.items.keys();
        left.sort();
        EXPECT_EQ(left, row.tokensLeft);
    }
}

TEST_F(MCPServerStoreTest, FindsTheEntryThatUpdateWouldChange)
{
    PreferenceStore defaults(path());
    MCPServerStore store(defaults, *m_keychain);
    MCPServerConfig twinRenamed = gardenServer;
    twinRenamed.name = "Renamed";
    store.add(toolsServer);
    store.add(gardenServer);
    store.add(twinRenamed);

    // find matches by id and returns the first matching entry, the same entry update would change.
    EXPECT_EQ(store.find(tools), toolsServer);
    EXPECT_EQ(store.find(garden), gardenServer) << "the first of two entries with one id";
    EXPECT_EQ(store.find(added), std::nullopt);
    // remove takes every entry with that id, so find no longer sees the renamed twin either.
    ASSERT_TRUE(store.remove(gardenServer));
    EXPECT_EQ(store.find(garden), std::nullopt);
}

TEST_F(MCPServerStoreTest, TokensAreTrimmedKeptUnderTheServersAccountAndNeverInTheList)
{
    PreferenceStore defaults(path());
    MCPServerStore store(defaults, *m_keychain);
    store.add(gardenServer);
    const QByteArray stored = *defaults.data(MCPServerStore::key);
    // Spies start after add, so serversChanged counts only token changes, which must be none.
    QSignalSpy tokens(&store, &MCPServerStore::tokenChanged);
    QSignalSpy servers(&store, &MCPServerStore::serversChanged);
    const QString account = "mcp.6A1F0C3E-0000-4000-8000-000000000001.token";
    ASSERT_EQ(gardenServer.tokenAccount(), account);

    const struct {
        QString given;
        std::optional<QString> kept;
    } cases[] = {
        {"  s3cret-token \n", "s3cret-token"},
        {"Bearer abc", "Bearer abc"},
        {" \t\n ", std::nullopt},
        {"again", "again"},
        {"", std::nullopt},
    };
    // Each call emits tokenChanged once with the server's id, also when the token is removed;
    // surrounding whitespace is trimmed, inner spaces kept, and a blank or empty value deletes the
    // stored item.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.given.toStdString());
        const int before = tokens.count();
        store.setToken(row.given, gardenServer);
        EXPECT_EQ(tokens.count(), before + 1);
        EXPECT_EQ(tokens.last().first().toUuid(), garden);
        EXPECT_EQ(store.token(gardenServer), row.kept);
        EXPECT_EQ(m_secrets.items.contains(account), row.kept.has_value());
        if (row.kept) {
            EXPECT_EQ(m_secrets.items.value(account), row.kept->toUtf8());
        }
        // The list bytes stay as add left them: tokens never go into the preferences.
        EXPECT_EQ(defaults.data(MCPServerStore::key), stored);
        EXPECT_EQ(store.servers(), QList<MCPServerConfig>{gardenServer});
    }
    EXPECT_EQ(servers.count(), 0);
}

// A keyring that refuses (locked) keeps the token: the caller hears of it,
// the token still reads as stored, and a refused server removal leaves the
// server listed so that its token is not stranded.
TEST_F(MCPServerStoreTest, ARefusedTokenRemovalIsReportedAndChangesNothing)
{
    PreferenceStore defaults(path());
    MCPServerStore store(defaults, *m_keychain);
    store.add(gardenServer);
    ASSERT_TRUE(store.setToken("kept", gardenServer));
    const QByteArray stored = *defaults.data(MCPServerStore::key);

    // From here the keyring refuses every write and deletion, including the deletion an empty
    // token asks for.
    m_secrets.unavailable = true;
    EXPECT_FALSE(store.setToken("", gardenServer));
    EXPECT_FALSE(store.setToken("other", gardenServer));
    EXPECT_FALSE(store.remove(gardenServer));
    // The token still reads as "kept" while the keyring is locked, and the list and its stored
    // bytes are unchanged.
    EXPECT_EQ(store.token(gardenServer), QStringLiteral("kept"));
    EXPECT_EQ(store.servers(), QList<MCPServerConfig>{gardenServer});
    EXPECT_EQ(defaults.data(MCPServerStore::key), stored);

    m_secrets.unavailable = false;
    // The keyring item survived every refused call, so removing the server after unlocking deletes
    // both.
    EXPECT_EQ(m_secrets.items.value(gardenServer.tokenAccount()), QByteArray("kept"));
    EXPECT_TRUE(store.remove(gardenServer));
    EXPECT_EQ(store.token(gardenServer), std::nullopt);
    EXPECT_TRUE(store.servers().isEmpty());
}

// While the keyring cannot be asked, what the store saved decides: a server
// known to have no token can be deleted, one with a token stays with it.
// One from before such notes were kept is not taken to have a token the
// keyring does not show: it goes, and a token it had is deleted at the next
// launch that finds the keyring open. The notes survive a restart, and the
// keyring's own answer wins once it has one.
TEST_F(MCPServerStoreTest, WithTheKeyringLockedAServerWithoutATokenCanStillBeDeleted)
{
    using TokenState = MCPServerStore::TokenState;
    const struct {
        const char *name;
        bool listedBeforeNotes;
        bool hasToken;
        bool showsLockedItems;
        TokenState lockedState;
        bool removableLocked;
    } cases[] = {
        {"added, never a token", false, false, false, TokenState::keyringUnavailable, true},
        {"added, token saved", false, true, false, TokenState::unreadable, false},
        {"added, token saved, item visible", false, true, true, TokenState::unreadable, false},
        {"listed before, no token", true, false, false, TokenState::keyringUnavailable, true},
        {"listed before, no token, items visible", true, false, true, TokenState::keyringUnavailable, true},
        {"listed before, token saved", true, true, false, TokenState::keyringUnavailable, true},
        {"listed before, item visible", true, true, true, TokenState::unreadable, false},
    };
    // Each case gets its own directory and a fresh FakeSecretStore, so notes and tokens from one
    // case cannot reach the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.json"));
        m_secrets = FakeSecretStore();
        m_keychain.emplace(m_secrets);
        {
            PreferenceStore defaults(file);
            // Written straight into the preferences and the keyring, bypassing the store, so no
            // note about the token exists.
            if (c.listedBeforeNotes) {
                defaults.set(MCPServerStore::key, json({gardenServer}));
                if (c.hasToken)
                    m_secrets.items.insert(gardenServer.tokenAccount(), "kept");
            } else {
                MCPServerStore store(defaults, *m_keychain);
                store.add(gardenServer);
                if (c.hasToken) {
                    ASSERT_TRUE(store.setToken(QStringLiteral("kept"), gardenServer));
                }
            }
        }

        // A later launch, with the keyring locked.
        m_keychain.emplace(m_secrets);
        m_secrets.unavailable = true;
        m_secrets.showsLockedItems = c.showsLockedItems;
        {
            PreferenceStore defaults(file);
            MCPServerStore store(defaults, *m_keychain);
            ASSERT_EQ(store.servers(), QList<MCPServerConfig>{gardenServer});
            // For example "listed before, token saved" with hidden items: no note and no visible
            // item give keyringUnavailable, so the server is removable while its token stays in
            // the keyring until the next open launch deletes it.
            EXPECT_EQ(store.tokenState(gardenServer), c.lockedState);
            EXPECT_EQ(store.remove(gardenServer), c.removableLocked);
            EXPECT_EQ(store.servers().isEmpty(), c.removableLocked);
            EXPECT_EQ(m_secrets.items.contains(gardenServer.tokenAccount()), c.hasToken)
                << "the keyring was not changed";
            // A server kept because of its token is removed once the keyring answers again, and
            // the token goes with it.
            if (!c.removableLocked) {
                // Unlocked: the token reads, and the server goes with it.
                m_secrets.unavailable = false;
                EXPECT_EQ(store.tokenState(gardenServer), TokenState::stored);
                EXPECT_TRUE(store.remove(gardenServer));
                EXPECT_TRUE(store.servers().isEmpty());
            }
        }

        // The launch after that, with the keyring open: no token is left
        // without its server, and the store has nothing more to delete.
        m_secrets.unavailable = false;
        // This launch finds the keyring open, deletes any token noted for deletion, and clears
        // tokensToDeleteKey.
        PreferenceStore defaults(file);
        MCPServerStore store(defaults, *m_keychain);
        EXPECT_TRUE(store.servers().isEmpty());
        EXPECT_FALSE(m_secrets.items.contains(gardenServer.tokenAccount()));
        EXPECT_EQ(defaults.data(MCPServerStore::tokensToDeleteKey), std::nullopt);
    }
}

TEST(MCPServerConfig, HasTheJSONFormAndTheDefaultsOfANewServer)
{
    // Exactly four members; the id is written upper-case without braces.
    EXPECT_EQ(gardenServer.toJson(), (QJsonObject{{"id", "6A1F0C3E-0000-4000-8000-000000000001"},
                                                  {"name", "Garden"},
                                                  {"endpointURLString", "https://garden.example/mcp"},
                                                  {"enabled", true}}));
    const MCPServerConfig fresh = MCPServerConfig::makeNew();
    const MCPServerConfig other = MCPServerConfig::makeNew();
    EXPECT_NE(fresh.id, other.id);
    // Ids come from QUuid version 4 (random), so two new servers get different ids.
    EXPECT_EQ(fresh.id.version(), QUuid::Random);
    EXPECT_EQ(fresh.name, "New MCP Server");
    EXPECT_EQ(fresh.endpointURLString, "https://");
    EXPECT_TRUE(fresh.enabled);
}

} // namespace
