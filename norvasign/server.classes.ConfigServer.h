#pragma once

#include <QString>

#include <memory>

enum class EConfigServer { csINIFile };

// The signature server's configuration: the TCP port of its remote-method transport.
class IConfigServer {
public:
    virtual ~IConfigServer() = default;

    virtual void LoadConfiguration() = 0;
    virtual void SaveConfiguration() = 0;
    virtual int getPort() const = 0;
    virtual void setPort(int APort) = 0;
};

// The configuration kept in the INI file named after the program file with ".ini",
// beside it or in the user's configuration folder (TUserFiles): section
// "CONFIGURACAO", key "PORTA".
class TConfigServerINI final : public IConfigServer {
public:
    TConfigServerINI();
    explicit TConfigServerINI(QString AFileName);

    void LoadConfiguration() override;
    void SaveConfiguration() override;
    int getPort() const override { return FPort; }
    void setPort(int APort) override { FPort = APort; }

    const QString& fileName() const { return FFileName; }

private:
    int FPort = 0;
    QString FFileName;
};

class TConfigServerFactory final {
public:
    // The configuration of kind AType, already loaded from its store.
    static std::shared_ptr<IConfigServer> factory(EConfigServer AType);
    // The same for a program file other than the running one.
    static std::shared_ptr<IConfigServer> factory(EConfigServer AType, const QString& AProgramFile);
};
