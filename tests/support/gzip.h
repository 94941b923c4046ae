#pragma once

#include <QByteArray>

// `text` as one gzip member, the way a controller packs a descriptor.
QByteArray gzip_of(const QByteArray& text);
