/*
 * Implements Find First and Find Next over fake_tree. Find First takes the pattern's part before
 * its last backslash as the directory, keeps the matching entries in a new search_state, and
 * writes that state's index into the reserved bytes of the record at the transfer address. Find
 * Next reads the index back from whatever record is there now. Both deliver entries through
 * deliver_next, which also raises the errors the tree's knobs ask for. dos_set_transfer_address
 * must be called before either search.
 */
#include "fake_find.h"

#include <fnmatch.h>
#include <string.h>

#include "fake_dos.h"

namespace {

struct search_state {
    std::string pattern;
    std::vector<fake_entry> matches;
    size_t next;
};

fake_tree* current_tree = new fake_tree;
find_record* transfer_address = nullptr;
// States are removed only by fake_tree_reset, so an index written into a record stays valid until
// then.
std::vector<search_state> searches; // a record's reserved bytes hold an index

int16_t fail_with(int16_t code)
{
    disk().last_error = code;
    return code;
}

// "*.*" takes every name, as on DOS; other patterns as the shell's.
bool name_matches(const std::string& pattern, const std::string& name)
{
    return pattern == "*.*" || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// Fills the record at the transfer address with the search's next entry.
int16_t deliver_next(search_state& search)
{
    auto failing = tree().failing_next.find(search.pattern);
    // The failing_next knob is checked before running out, so it can fail a search that still has
    // entries or replace no-more-files.
    if (failing != tree().failing_next.end() && failing->second.first == search.next)
        return fail_with(failing->second.second);
    if (search.next >= search.matches.size())
        return fail_with(DOS_NO_MORE_FILES);
    const fake_entry& entry = search.matches[search.next++];
    transfer_address->attribute = entry.attribute;
    transfer_address->date = entry.date;
    // Time and size are always 0; only the attribute, date and name come from the entry.
    transfer_address->time = 0;
    transfer_address->size = 0;
    snprintf(transfer_address->name, sizeof transfer_address->name, "%s", entry.name.c_str());
    return 0;
}

} // namespace

fake_tree& tree() { return *current_tree; }

void fake_tree_reset()
{
    *current_tree = fake_tree();
    searches.clear();
    transfer_address = nullptr;
}

int16_t dos_set_transfer_address(find_record* record)
{
    transfer_address = record;
    return 0;
}

int16_t dos_find_first(const char* pattern, uint16_t)
{
    tree().searches.push_back(pattern);
    auto failing = tree().failing_first.find(pattern);
    if (failing != tree().failing_first.end())
        return fail_with(failing->second);
    const std::string text = pattern;
    const size_t separator = text.rfind('\\');
    std::string directory = text.substr(0, separator);
    // For "D:\\*.*" the part before the backslash is "D:", which gets its backslash back to match
    // root keys such as "D:\\".
    if (!directory.empty() && directory.back() == ':')
        directory += '\\';
    auto listing = tree().directories.find(directory);
    // A pattern with no backslash at all fails the same way as an unknown directory.
    if (separator == std::string::npos || listing == tree().directories.end())
        return fail_with(DOS_PATH_NOT_FOUND);
    search_state search = {text, {}, 0};
    std::vector<fake_entry> entries = listing->second;
    if (directory.back() != '\\') {
        entries.insert(entries.begin(), {"..", ATTRIBUTE_DIRECTORY, 0});
        entries.insert(entries.begin(), {".", ATTRIBUTE_DIRECTORY, 0});
    }
    for (const fake_entry& entry : entries) {
        if (name_matches(text.substr(separator + 1), entry.name))
            search.matches.push_back(entry);
    }
    // The index is stored as two bytes, so it fits at the start of the record's reserved bytes.
    const uint16_t index = static_cast<uint16_t>(searches.size());
    searches.push_back(search);
    memcpy(transfer_address->reserved, &index, sizeof index);
    return deliver_next(searches.back());
}

int16_t dos_find_next(void)
{
    uint16_t index;
    memcpy(&index, transfer_address->reserved, sizeof index);
    // at() throws if the record's reserved bytes do not hold an index of a started search.
    return deliver_next(searches.at(index));
}
