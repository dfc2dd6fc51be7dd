#pragma once
// The picture editor's library of texts: ready alarm texts to start from, and
// the user's own texts, kept in the working folder with their settings.

#include "services/picture/text.h"

#include <QString>

#include <vector>

namespace services {

struct LibraryText {
    QString name;  // as the list shows it
    PictureText text;
};

// Ready texts of fire and gas alarm signs, each in a face and width it fits.
std::vector<LibraryText> ready_texts();

// The user's texts, in the working folder.
inline const QString USER_TEXTS_PATH = QStringLiteral("picture_texts.json");
// Reads the user's texts; none when the file does not exist. Throws
// PictureTextError naming the file and what is wrong with it.
std::vector<LibraryText> read_user_texts(const QString& path);
// Writes the user's texts whole or not at all (FileError).
void write_user_texts(const QString& path, const std::vector<LibraryText>& texts);

}  // namespace services
