/*
 * Decodes errorSentence's text for an error from the local 8-bit encoding.
 */
#include "model/FileErrorText.h"

namespace harbrook::fileops {

QString describeError(const std::error_code& error)
{
    return QString::fromLocal8Bit(errorSentence(error));
}

}  // namespace harbrook::fileops
