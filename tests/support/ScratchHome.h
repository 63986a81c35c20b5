// A scratch home for a test process (the tests, the fuzz targets). Made and destroyed on
// one thread, before and after the code under test reads the variables.
#pragma once

#include <QString>
#include <string>

// Fresh HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_DOCUMENTS_DIR for this
// process, in a folder removed at destruction: path()/home, /config, /data, /cache and
// /home/Documents. The single-instance managers start afresh in it.
class ScratchHome {
  public:
    // In $TMPDIR (or /tmp), or in `parent` when given.
    explicit ScratchHome(const std::string& parent = {});
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    const std::string& path() const { return m_path; }
    // The same path, for Qt code.
    QString dir() const { return QString::fromStdString(m_path); }

  private:
    std::string m_path;
};
