#pragma once

// The maker's reference service (reference-server/vi1_service.py) started on loopback
// for one test, on a free port, with this build's signing key and a database
// of its own; the plug-in is pointed at it through the test trees' base-URL
// override (VI1_TEST_SERVICE_URL).

#include "MessageLoop.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vi1::ServiceTesting
{
inline const char* const python = "/usr/bin/python3";

inline juce::File serviceScript()
{
    return juce::File (VI1_SOURCE_DIR).getChildFile ("reference-server/vi1_service.py");
}

// Sets an environment variable for a scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const juce::String& value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (hadPrevious)
            setenv (name, previous.toRawUTF8(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    juce::String previous;
    bool hadPrevious = false;
};

class ReferenceService
{
public:
    // extraArguments: e.g. { "--misbehave", "hang" } or { "--latest-version", "1.0.2" }.
    explicit ReferenceService (juce::StringArray extraArguments = {}, bool tls = false)
    {
        folder.createDirectory();
        juce::StringArray command { python,        serviceScript().getFullPathName(),
                                    "--key-file",  VI1_SIGNING_KEY_FILE,
                                    "--db",        database().getFullPathName(),
                                    "--port",      "0",
                                    "--port-file", portFile().getFullPathName() };
        if (tls)
        {
            makeCertificate();
            command.addArray ({ "--tls", "--tls-cert", folder.getChildFile ("cert.pem").getFullPathName(), "--tls-key",
                                folder.getChildFile ("key.pem").getFullPathName() });
        }
        command.addArray (extraArguments);
        started = process.start (command, juce::ChildProcess::wantStdErr);

        for (int i = 0; i < 1000 && started && ! portFile().existsAsFile(); ++i)
            juce::Thread::sleep (10);
        port = portFile().loadFileAsString().trim().getIntValue();
        EXPECT_GT (port, 0) << "the reference service did not start: " << process.readAllProcessOutput();
        baseUrl = juce::String (tls ? "https" : "http") + "://127.0.0.1:" + juce::String (port);
        pointer = std::make_unique<ScopedEnvironment> ("VI1_TEST_SERVICE_URL", baseUrl);
    }

    ~ReferenceService()
    {
        pointer.reset();
        process.kill();
        folder.deleteRecursively();
    }

    // The stored feedback, as the service's --dump prints it.
    juce::var storedFeedback()
    {
        juce::ChildProcess dump;
        dump.start ({ python, serviceScript().getFullPathName(), "--dump", "--db", database().getFullPathName() });
        return juce::JSON::parse (dump.readAllProcessOutput());
    }

    void stop() { process.kill(); }

    int port = 0;
    juce::String baseUrl;

private:
    juce::File database() const { return folder.getChildFile ("feedback.sqlite3"); }
    juce::File portFile() const { return folder.getChildFile ("port"); }

    // A self-signed certificate for 127.0.0.1 that nothing on this machine trusts.
    void makeCertificate()
    {
        juce::ChildProcess openssl;
        openssl.start ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                         folder.getChildFile ("key.pem").getFullPathName(), "-out",
                         folder.getChildFile ("cert.pem").getFullPathName() },
                       0);
        openssl.waitForProcessToFinish (30000);
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("vi1-reference-service", {});
    juce::ChildProcess process;
    bool started = false;
    std::unique_ptr<ScopedEnvironment> pointer;
};

// Runs the message loop until done() or the time is up; true if done.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages (5);
    }
    return true;
}
}  // namespace vi1::ServiceTesting
