#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Rows of text in columns as wide as their widest cell, for a person to read;
// the last column is never padded. Each cell is shown on one line.
QStringList text_table(const std::vector<QStringList>& rows);
