#include "CallLogArchive.h"

#include "BinaryPlistGuard.h"

#include <plist/plist.h>

#include <QHash>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* kArchiver = "NSKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;
constexpr const char* kRecordClass = "CallRecord";
// Bounds on what the reader lets libplist expand. A record the writer makes takes some 55
// bytes and expands to about a dozen nodes: one node per two bytes of the cap (8.4 million
// at 16 MiB) lets every archive the writer can make within kMaxBytes through, and bounds
// what a forged one can make libplist build to the same. An archive is four levels deep.
constexpr uint64_t kMaxNodes = uint64_t(CallLogArchive::kMaxBytes) / 2;
constexpr unsigned kMaxDepth = 32;

// Property list strings are C strings here: a text ends at its first NUL, both when it is
// written and when it is read, so that what is read is what would be written again.
QString untilNul(QString text) {
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    return text;
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

plist_t classDescription(const char* name, std::initializer_list<const char*> classes) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$classname", plist_new_string(name));
    plist_t list = plist_new_array();
    for (const char* c : classes) plist_array_append_item(list, plist_new_string(c));
    plist_dict_set_item(dict, "$classes", list);
    return dict;
}

// Builds the $objects table; equal strings share one entry as the archiver does.
class ObjectTable {
  public:
    ObjectTable() : m_objects(plist_new_array()) {
        plist_array_append_item(m_objects, plist_new_string("$null"));
    }
    uint64_t add(plist_t node) {
        plist_array_append_item(m_objects, node);
        return m_count++;
    }
    uint64_t addString(const QString& original) {
        if (original.isNull()) return 0;  // absent: the $null entry
        const QString text = untilNul(original);
        auto it = m_strings.find(text);
        if (it != m_strings.end()) return *it;
        uint64_t uid = add(plist_new_string(text.toUtf8().constData()));
        m_strings.insert(text, uid);
        return uid;
    }
    plist_t release() { return m_objects; }

  private:
    plist_t m_objects;
    uint64_t m_count = 1;
    QHash<QString, uint64_t> m_strings;
};

// The items of an array in order. libplist finds an item by index by walking the list,
// so indexing in a loop would be quadratic.
std::vector<plist_t> itemsOf(plist_t array) {
    std::vector<plist_t> items;
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (!iter) return items;
    for (plist_t item = nullptr;;) {
        plist_array_next_item(array, iter, &item);
        if (!item) break;
        items.push_back(item);
    }
    std::free(iter);
    return items;
}

// Read side: the $objects table with bounds-checked UID lookups.
class Objects {
  public:
    explicit Objects(plist_t array) : m_items(itemsOf(array)) {}
    // The object a UID node points at; nullptr for anything else or out of range.
    plist_t resolve(plist_t uidNode) const {
        if (!uidNode || plist_get_node_type(uidNode) != PLIST_UID) return nullptr;
        uint64_t uid = 0;
        plist_get_uid_val(uidNode, &uid);
        if (uid >= m_items.size()) return nullptr;
        return m_items[uid];
    }
    bool isNull(plist_t uidNode) const {
        if (!uidNode || plist_get_node_type(uidNode) != PLIST_UID) return false;
        uint64_t uid = 1;
        plist_get_uid_val(uidNode, &uid);
        return uid == 0;
    }
    // The class name of a keyed object, empty when it has none.
    QByteArray className(plist_t object) const {
        if (!object || plist_get_node_type(object) != PLIST_DICT) return {};
        plist_t cls = resolve(plist_dict_get_item(object, "$class"));
        if (!cls || plist_get_node_type(cls) != PLIST_DICT) return {};
        return stringOf(plist_dict_get_item(cls, "$classname"));
    }
    static QByteArray stringOf(plist_t node) {
        if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
        uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        if (!p) return QByteArray("");
        return QByteArray(p, static_cast<qsizetype>(len));
    }
    // A text field of a record: a plain string, or an NSString/NSMutableString object.
    // Absent (null QString) when the key is missing, $null, or of another kind.
    QString text(plist_t record, const char* key) const {
        plist_t ref = plist_dict_get_item(record, key);
        if (!ref || isNull(ref)) return QString();
        plist_t obj = resolve(ref);
        if (!obj) return QString();
        if (plist_get_node_type(obj) == PLIST_DICT) obj = plist_dict_get_item(obj, "NS.string");
        if (!obj || plist_get_node_type(obj) != PLIST_STRING) return QString();
        QByteArray utf8 = stringOf(obj);
        if (utf8 == "$null" && obj == m_items.front()) return QString();
        QString s = untilNul(QString::fromUtf8(utf8));
        return s.isNull() ? QString("") : s;
    }

  private:
    std::vector<plist_t> m_items;
};

}  // namespace

namespace CallLogArchive {

QByteArray encode(const QList<CallRecord>& records) {
    ObjectTable table;
    plist_t rootArray = plist_new_dict();
    uint64_t rootUid = table.add(rootArray);
    plist_t elements = plist_new_array();
    uint64_t recordClassUid = 0;
    for (const CallRecord& record : records) {
        plist_t dict = plist_new_dict();
        plist_array_append_item(elements, plist_new_uid(table.add(dict)));
        plist_dict_set_item(dict, "_phone", plist_new_uid(table.addString(record._phone())));
        plist_dict_set_item(dict, "_time", plist_new_uid(table.addString(record._time())));
        // Only a known cost is written, so that a record without one looks as before.
        if (!record._cost().isNull())
            plist_dict_set_item(dict, "_cost", plist_new_uid(table.addString(record._cost())));
        if (!record._clock().isNull())
            plist_dict_set_item(dict, "_clock", plist_new_uid(table.addString(record._clock())));
        if (!record._seconds().isNull())
            plist_dict_set_item(dict, "_seconds",
                                plist_new_uid(table.addString(record._seconds())));
        if (recordClassUid == 0)
            recordClassUid = table.add(classDescription(kRecordClass, {kRecordClass, "NSObject"}));
        plist_dict_set_item(dict, "$class", plist_new_uid(recordClassUid));
    }
    plist_dict_set_item(rootArray, "NS.objects", elements);
    uint64_t arrayClassUid =
        table.add(classDescription("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
    plist_dict_set_item(rootArray, "$class", plist_new_uid(arrayClassUid));

    PlistPtr archive(plist_new_dict());
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string(kArchiver));
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(kArchiveVersion));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootUid));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_dict_set_item(archive.get(), "$objects", table.release());

    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive.get(), &bin, &length);
    QByteArray out(bin, static_cast<qsizetype>(length));
    plist_to_bin_free(bin);
    return out;
}

std::optional<QList<CallRecord>> decode(const QByteArray& bytes) {
    if (bytes.size() < 40 || bytes.size() > kMaxBytes) return std::nullopt;
    if (std::memcmp(bytes.constData(), "bplist00", 8) != 0) return std::nullopt;
    if (!BinaryPlistGuard::acceptable(bytes.constData(), size_t(bytes.size()), kMaxNodes,
                                      kMaxDepth))
        return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
    PlistPtr archive(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) return std::nullopt;
    if (Objects::stringOf(plist_dict_get_item(parsed, "$archiver")) != kArchiver)
        return std::nullopt;
    plist_t objectsNode = plist_dict_get_item(parsed, "$objects");
    plist_t top = plist_dict_get_item(parsed, "$top");
    if (!objectsNode || plist_get_node_type(objectsNode) != PLIST_ARRAY || !top ||
        plist_get_node_type(top) != PLIST_DICT)
        return std::nullopt;
    Objects objects(objectsNode);
    plist_t root = objects.resolve(plist_dict_get_item(top, "root"));
    const QByteArray rootClass = objects.className(root);
    if (rootClass != "NSMutableArray" && rootClass != "NSArray") return std::nullopt;
    plist_t elements = plist_dict_get_item(root, "NS.objects");
    if (!elements || plist_get_node_type(elements) != PLIST_ARRAY) return std::nullopt;

    QList<CallRecord> records;
    const std::vector<plist_t> refs = itemsOf(elements);
    records.reserve(qsizetype(refs.size()));
    for (plist_t ref : refs) {
        plist_t record = objects.resolve(ref);
        // A damaged or foreign element costs only itself.
        if (objects.className(record) != kRecordClass) continue;
        CallRecord entry(objects.text(record, "_phone"), objects.text(record, "_time"),
                         objects.text(record, "_cost"));
        entry.set_clock(objects.text(record, "_clock"));
        entry.set_seconds(objects.text(record, "_seconds"));
        records.append(entry);
    }
    return records;
}

}  // namespace CallLogArchive
