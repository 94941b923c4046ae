// One client's use of the preferences file, driven line by line on standard
// input, so that a test can run two of them side by side on one file.
// Usage: preferences_client FILE
// Commands: "pin ADDRESS FINGERPRINT", "hostkey ADDRESS KEY" (each remembered
// only where none is, as on a first connection; answers what is remembered
// after the save), "theme INDEX", "clear", "add PREFIX COUNT" (COUNT new
// controllers, one save each), "quit". Each answer is one line: "ok ..." or
// "error ...".
#include "store/datastore.h"

#include <QString>
#include <QStringList>
#include <iostream>
#include <string>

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
            answer = file.save(preferences);
            if (answer.isEmpty())
                answer = QStringLiteral("ok ") + remembered;
        } else if (command == "theme" && words.size() == 2) {
            preferences.last_palette_index = words[1].toInt();
            answer = file.save(preferences);
        } else if (command == "clear") {
            preferences.controllers.clear();
            preferences.last_controller = nullptr;
            answer = file.save(preferences);
        } else if (command == "add" && words.size() == 3) {
            for (int i = 0; i < words[2].toInt() && answer.isEmpty(); ++i) {
                controller_at(preferences, QStringLiteral("%1.%2").arg(words[1]).arg(i));
                answer = file.save(preferences);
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
