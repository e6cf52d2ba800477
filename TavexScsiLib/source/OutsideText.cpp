#include "OutsideText.h"

namespace TavexScsiLib {

QString printable(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            c = u'?';
    }
    return result;
}

} // namespace TavexScsiLib
