#pragma once
// quindle --spectrogram FILE OUT.png: the file's spectrum picture, with the cut of an earlier encode marked when
// the deep check finds one.

#include <string>

namespace quindle {

// Prints the file's verdict line as --check --deep does and writes the picture. Returns the exit status: 0 for a
// picture of a file that is OK, 1 for a file that is not OK or a picture that could not be made.
int writeSpectrogramPicture(int& argc, char** argv, const std::string& file, const std::string& target);

}  // namespace quindle
