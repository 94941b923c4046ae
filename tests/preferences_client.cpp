// One client's use of the preferences file, driven line by line on standard
// input, so that a test can run two of them side by side on one file.
// Usage: preferences_client FILE
// Commands: "pin ADDRESS FINGERPRINT", "hostkey ADDRESS KEY" (each remembered
// only where none is, as on a first connection; answers what is remembered
// after the save), "theme INDEX", "clear", "add PREFIX COUNT" (COUNT new
// controllers, one save each), "stall SECONDS" (a client stalled at its
// commit: takes the lock, answers "held", reads the file, waits, writes what
// it read and lets the lock go), "quit". Each answer is one line: "ok ..." or
// "error ...".
#include "store/datastore.h"

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace
{

ControllerPtr controller_at(Preferences& preferences, const QString& address)
{
    for (const auto& controller : preferences.controllers)
        if (controller->ip_address == address)
            return controller;
    auto controller = std::make_shared<OrvaneController>(address);
    preferences.controllers.push_back(controller);
    return controller;
}

// Saves wait for the other client's lock as long as a test may take.
constexpr int lock_wait_ms = 60000;

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    PreferencesFile file(QString::fromLocal8Bit(argv[1]));
    Preferences preferences = file.load();

    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        QString answer;
        if (command == "quit")
            break;
        if ((command == "pin" || command == "hostkey") && words.size() == 3) {
            const ControllerPtr controller = controller_at(preferences, words[1]);
            QString& remembered =
                command == "pin" ? controller->tls_fingerprint : controller->ssh_host_key;
            if (remembered.isEmpty())
                remembered = words[2];
            answer = file.save(preferences, lock_wait_ms);
            if (answer.isEmpty())
                answer = QStringLiteral("ok ") + remembered;
        } else if (command == "theme" && words.size() == 2) {
            preferences.last_palette_index = words[1].toInt();
            answer = file.save(preferences, lock_wait_ms);
        } else if (command == "clear") {
            preferences.clear_controllers();
            answer = file.save(preferences, lock_wait_ms);
        } else if (command == "add" && words.size() == 3) {
            for (int i = 0; i < words[2].toInt() && answer.isEmpty(); ++i) {
                controller_at(preferences, QStringLiteral("%1.%2").arg(words[1]).arg(i));
                answer = file.save(preferences, lock_wait_ms);
            }
        } else if (command == "stall" && words.size() == 2) {
            QLockFile lock(file.lock_path());
            if (!lock.tryLock(lock_wait_ms)) {
                answer = QStringLiteral("cannot take the lock");
            } else {
                std::cout << "held" << std::endl;
                const Preferences stored = load_preferences(file.path());
                std::this_thread::sleep_for(std::chrono::seconds(words[1].toInt()));
                answer = save_preferences(stored, file.path());
            }
        } else {
            answer = QStringLiteral("unknown command");
        }
        if (answer.isEmpty())
            answer = QStringLiteral("ok");
        else if (!answer.startsWith("ok"))
            answer = QStringLiteral("error ") + answer;
        std::cout << answer.toStdString() << std::endl;
    }
    return 0;
}
