#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The service's databases for tests: a SQLite file in a temporary folder, or a fresh
// database of its own in the PostgreSQL cluster that scripts/test-session starts
// (OMBRIX_TEST_POSTGRES_URL), dropped again at the end. Suites run on both engines
// with `allTestEngines()` as their parameters.
namespace ombrix::test {

enum class TestEngine { SQLite, PostgreSQL };

std::vector<TestEngine> allTestEngines();
std::string testEngineName(TestEngine engine); // for parameter names

class TestDatabase {
public:
    // Nothing (the caller skips) when the engine is PostgreSQL and no cluster is there.
    static std::unique_ptr<TestDatabase> make(TestEngine engine);
    ~TestDatabase();

    TestEngine engine() const { return m_engine; }
    // What ombrix-server's --database takes: a file path or a PostgreSQL URL.
    const QString &spec() const { return m_spec; }
    // PostgreSQL only: closes the database to new connections and ends those open, as a
    // restart of the server looks to its clients (false), or opens it again (true).
    bool setReachable(bool reachable);
    // Why make() gave nothing, for the skip message.
    static QString unavailableReason(TestEngine engine);

private:
    TestDatabase() = default;
    TestEngine m_engine = TestEngine::SQLite;
    QString m_spec;
    QString m_postgresName; // to drop at the end
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace ombrix::test
