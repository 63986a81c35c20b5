// Fuzz target for the vCard reader: any bytes must read to cards within the bounds,
// without a crash or a stall, and the cards written out again must read back as as many
// cards with the same names and numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const VCard::Parsed parsed = VCard::parse(bytes);
    if (parsed.cards.size() > VCard::kMaxCards) std::abort();
    QList<Contact> contacts;
    for (const VCard::Card& card : parsed.cards) {
        Contact c{VCard::nameOf(card), {}, {}};
        for (const ContactNumber& n : card.tels)
            if (!n.number.isEmpty()) c.numbers << n;
        contacts << c;
    }
    const VCard::Parsed again = VCard::parse(VCard::write(contacts));
    if (again.cards.size() != contacts.size()) std::abort();
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        if (VCard::nameOf(again.cards[i]) != contacts[i].name.trimmed() &&
            !contacts[i].name.trimmed().isEmpty())
            std::abort();
        if (again.cards[i].tels.size() != contacts[i].numbers.size()) std::abort();
    }
    return 0;
}
