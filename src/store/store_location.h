#pragma once

// Where the player store lives, read from a database URL: a SQLite file
// ("sqlite:PATH" or a plain path) or a PostgreSQL database in the libpq URI
// form ("postgresql://USER:PASSWORD@HOST:PORT/DB?host=/run/postgresql").

#include <QString>

#include <chrono>
#include <optional>

struct StoreLocation
{
    enum class Backend { Sqlite, Postgres };

    Backend backend = Backend::Sqlite;

    // SQLite: the file, as an absolute path.
    QString path;
    // How long a write waits for another program writing the same file.
    std::chrono::milliseconds busyTimeout{5000};

    // PostgreSQL: empty texts and a port of -1 leave libpq its defaults.
    QString user;
    QString password;
    QString host; // a host name or address, or a folder holding the server's Unix socket
    int port = -1;
    QString database;
    QString options; // further libpq settings, "key=value;key=value" as Qt's driver takes them

    // For log lines and error texts: where the store is, never the password.
    QString description() const;
};

// The location `url` names, or nothing with `error` saying what is wrong with it.
std::optional<StoreLocation> parseStoreLocation(const QString& url, QString* error = nullptr);

// players.sqlite in the per-user data folder (~/.local/share/ravelin, or
// under $XDG_DATA_HOME).
QString defaultStorePath();

// The URL that counts: the command line's, else the environment's
// (RAVELIN_DATABASE), else the window's setting, else the default file.
QString chooseStoreUrl(const QString& commandLine, const QString& setting);
