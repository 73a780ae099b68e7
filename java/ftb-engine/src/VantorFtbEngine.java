// Vantor FTB manifest engine.
//
// Copyright (C) the Vantor developers.
//
// This library is free software; you can redistribute it and/or modify it under the terms of
// the GNU Lesser General Public License as published by the Free Software Foundation; either
// version 2.1 of the License, or (at your option) any later version.
//
// This library is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.
// See the GNU Lesser General Public License (LICENSE-LGPL-2.1.md) for more details.

import com.google.gson.Gson;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.stream.JsonWriter;
import java.io.IOException;
import java.io.InputStream;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.regex.Pattern;

/**
 * Reads one FTB version manifest, checks it and writes the normalised result. It reads exactly
 * one file and creates exactly one new file; it touches nothing else and starts no process.
 *
 * <p>Usage: {@code java -cp engine.jar:gson.jar VantorFtbEngine manifest.json normalized.json}.
 * Exit code 0 after the output was written; on any failure one line "FTB manifest engine: " and
 * the reason on standard error, and exit code 2.
 */
public final class VantorFtbEngine {
  private static final String DIAGNOSTIC_PREFIX = "FTB manifest engine: ";
  private static final int FAILURE_EXIT_CODE = 2;
  private static final int MAX_DIAGNOSTIC_CHARS = 8192;

  private static final long MAX_MANIFEST_BYTES = 16L * 1024 * 1024;
  private static final long MAX_OUTPUT_BYTES = 16L * 1024 * 1024;
  private static final int MAX_NAME_CHARS = 512;
  private static final int MIN_TARGETS = 1;
  private static final int MAX_TARGETS = 16;
  private static final int MAX_FILES = 20_000;
  private static final long MAX_FILE_BYTES = 2L * 1024 * 1024 * 1024;
  private static final long MAX_PACK_BYTES = 16L * 1024 * 1024 * 1024;
  private static final int MAX_PATH_CHARS = 1024;

  private static final int SHA1_HEX_CHARS = 40;
  private static final int SHA256_HEX_CHARS = 64;
  private static final int SHA512_HEX_CHARS = 128;

  private static final Pattern SAFE_VERSION = Pattern.compile("[A-Za-z0-9][A-Za-z0-9._+\\-]{0,79}");
  private static final Pattern HEX = Pattern.compile("[0-9A-Fa-f]*");
  private static final Set<String> RESERVED_NAMES =
      Set.of(
          "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
          "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9");

  private VantorFtbEngine() {}

  public static void main(String[] args) {
    try {
      run(args);
    } catch (Throwable failure) {
      String message = describe(failure);
      if (message.length() > MAX_DIAGNOSTIC_CHARS) {
        message = message.substring(0, MAX_DIAGNOSTIC_CHARS);
      }
      System.err.println(DIAGNOSTIC_PREFIX + message);
      System.err.flush();
      System.exit(FAILURE_EXIT_CODE);
    }
    System.exit(0);
  }

  // A file-system exception's message is often only the path, so its kind goes first.
  private static String describe(Throwable failure) {
    String message = failure.getMessage();
    if (message == null) return failure.getClass().getName();
    if (failure instanceof FileSystemException) {
      return failure.getClass().getSimpleName() + ": " + message;
    }
    return message;
  }

  /** A refusal of the manifest; its message is the whole diagnostic. */
  static final class Refusal extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Refusal(String message) {
      super(message, null, false, false);
    }
  }

  // The manifest model. Absent keys stay zero, false or null.
  static final class Manifest {
    String status;
    long id;
    long parent;
    String name;
    List<Target> targets;
    List<FileRecord> files;
    JsonElement specs;
  }

  static final class Target {
    long id;
    String version;
    String name;
    String type;
    long updated;
  }

  static final class FileRecord {
    String path;
    String name;
    String url;
    String sha1;
    Long size;
    boolean serveronly;
    boolean optional;
    String type;
    Hashes hashes;
    CurseForge curseforge;
    long id;
    String version;
    boolean clientonly;
  }

  static final class Hashes {
    String sha1;
    String sha256;
    String sha512;
    String murmur;
    String cfMurmur;
  }

  static final class CurseForge {
    String project;
    String file;
  }

  /** One kept file of the result. */
  static final class KeptFile {
    String path;
    String url;
    long size;
    boolean optional;
    String sha1;
    String sha256;
    String sha512;
  }

  private static void run(String[] args) throws IOException {
    if (args.length != 2) throw new Refusal("Expected manifest-input.json normalized-output.json");
    Path input = Paths.get(args[0]);
    Path output = Paths.get(args[1]);

    byte[] bytes;
    try (InputStream in = Files.newInputStream(input)) {
      bytes = in.readNBytes((int) MAX_MANIFEST_BYTES + 1);
    }
    if (bytes.length > MAX_MANIFEST_BYTES) throw new Refusal("FTB metadata exceeds 16 MiB");
    Manifest manifest =
        new Gson().fromJson(new String(bytes, StandardCharsets.UTF_8), Manifest.class);

    if (manifest == null || !"success".equals(manifest.status)) {
      throw new Refusal("FTB returned an unsuccessful manifest");
    }
    if (manifest.id <= 0 || manifest.parent <= 0) {
      throw new Refusal("Invalid FTB pack/version identity");
    }
    if (manifest.name == null || codePoints(manifest.name) > MAX_NAME_CHARS) {
      throw new Refusal("Invalid FTB version name");
    }
    List<Target> targets = manifest.targets == null ? List.of() : manifest.targets;
    if (targets.size() < MIN_TARGETS || targets.size() > MAX_TARGETS) {
      throw new Refusal("Invalid FTB component targets");
    }
    for (Target target : targets) checkTarget(target);
    checkTargetCounts(targets);

    if (manifest.files == null || manifest.files.size() > MAX_FILES) {
      throw new Refusal("FTB file count exceeds 20,000");
    }
    long recommended = 0;
    long minimum = 0;
    if (manifest.specs != null && manifest.specs.isJsonObject()) {
      JsonObject specs = manifest.specs.getAsJsonObject();
      recommended = longMember(specs, "recommended");
      minimum = longMember(specs, "minimum");
      if (recommended < 0 || minimum < 0) throw new Refusal("Negative FTB memory requirement");
    }

    List<KeptFile> kept = new ArrayList<>();
    List<String> blocked = new ArrayList<>();
    Set<String> seenPaths = new HashSet<>();
    long serverOnlySkipped = 0;
    long total = 0;
    for (FileRecord record : manifest.files) {
      if (record == null) throw new Refusal("Null FTB file entry");
      if (record.serveronly) {
        serverOnlySkipped++;
        continue;
      }
      if ("cf-extract".equals(record.type)) {
        throw new Refusal(
            "FTB archives requiring CurseForge override extraction are not supported");
      }
      String path = normalizePath(record.path, record.name);
      if (!seenPaths.add(path.toLowerCase(Locale.ROOT))) {
        throw new Refusal("Duplicate/case-colliding FTB path: " + path);
      }
      if (record.size == null || record.size < 0 || record.size > MAX_FILE_BYTES) {
        throw new Refusal("FTB file exceeds 2 GiB or has unknown size: " + path);
      }
      total += record.size;
      if (total > MAX_PACK_BYTES) throw new Refusal("FTB pack exceeds 16 GiB");

      KeptFile file = new KeptFile();
      file.path = path;
      file.url = record.url;
      file.size = record.size;
      file.optional = record.optional;
      file.sha1 = digest(record.sha1, SHA1_HEX_CHARS);
      if (record.hashes != null) {
        String listed = digest(record.hashes.sha1, SHA1_HEX_CHARS);
        if (listed != null) {
          if (file.sha1 != null && !file.sha1.equals(listed)) {
            throw new Refusal("Conflicting FTB SHA-1 values: " + path);
          }
          file.sha1 = listed;
        }
        file.sha256 = digest(record.hashes.sha256, SHA256_HEX_CHARS);
        file.sha512 = digest(record.hashes.sha512, SHA512_HEX_CHARS);
      }
      if (file.sha1 == null && file.sha256 == null && file.sha512 == null) {
        throw new Refusal("FTB did not publish a checksum: " + path);
      }
      if (record.url == null || record.url.isBlank()) {
        String entry = path;
        if (record.curseforge != null) {
          entry += " (CurseForge " + record.curseforge.project + "/" + record.curseforge.file + ")";
        }
        blocked.add(entry);
      }
      kept.add(file);
    }

    byte[] result =
        render(manifest, targets, kept, blocked, serverOnlySkipped, recommended, minimum)
            .getBytes(StandardCharsets.UTF_8);
    if (result.length > MAX_OUTPUT_BYTES) {
      throw new Refusal("Normalized FTB metadata exceeds 16 MiB");
    }
    // CREATE_NEW: an existing file is never replaced.
    Files.write(output, result, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
  }

  private static void checkTarget(Target target) {
    if (target == null || target.type == null || target.name == null || target.version == null) {
      throw new Refusal("Incomplete FTB component target");
    }
    if (!SAFE_VERSION.matcher(target.version).matches() || target.version.contains("..")) {
      throw new Refusal("Unsafe FTB component version");
    }
    switch (target.type) {
      case "game":
        if (!target.name.equals("minecraft")) {
          throw new Refusal("Unsupported FTB game: " + target.name);
        }
        break;
      case "modloader":
        if (!target.name.equals("fabric")
            && !target.name.equals("forge")
            && !target.name.equals("neoforge")) {
          throw new Refusal("Unsupported FTB loader: " + target.name);
        }
        break;
      default:
        if (!target.type.equals("runtime") || !target.name.equals("java")) {
          throw new Refusal("Unsupported FTB component: " + target.name);
        }
        break;
    }
  }

  private static void checkTargetCounts(List<Target> targets) {
    if (ofType(targets, "game").size() > 1) throw moreThanOne(targets, "game");
    if (ofType(targets, "game").isEmpty() || ofType(targets, "modloader").size() > 1) {
      throw new Refusal("FTB must specify exactly one Minecraft version and at most one loader");
    }
    if (ofType(targets, "runtime").size() > 1) throw moreThanOne(targets, "runtime");
  }

  private static List<Target> ofType(List<Target> targets, String type) {
    List<Target> found = new ArrayList<>();
    for (Target target : targets) {
      if (target.type.equals(type)) found.add(target);
    }
    return found;
  }

  private static Refusal moreThanOne(List<Target> targets, String type) {
    List<String> listed = new ArrayList<>();
    for (Target target : ofType(targets, type)) listed.add(target.name + "@" + target.version);
    return new Refusal(
        "Found more than one target for type '" + type + "'. [" + String.join(", ", listed) + "]");
  }

  private static long longMember(JsonObject object, String key) {
    JsonElement value = object.get(key);
    if (value == null || value.isJsonNull()) return 0;
    return value.getAsLong();
  }

  /** The checked relative path of a file record, "/"-separated. */
  static String normalizePath(String directory, String name) {
    if (directory == null
        || name == null
        || codePoints(directory) + codePoints(name) > MAX_PATH_CHARS) {
      throw new Refusal("Invalid FTB path");
    }
    if (directory.startsWith("/")
        || directory.contains("\\")
        || name.contains("/")
        || name.contains("\\")) {
      throw new Refusal("Absolute or malformed FTB path");
    }
    // Dropped as a component, a name of "." would turn the file into its own folder.
    if (name.equals(".") || name.equals("..")) throw new Refusal("Unsafe FTB path component");
    while (directory.startsWith("./")) directory = directory.substring(2);
    while (directory.endsWith("/")) directory = directory.substring(0, directory.length() - 1);
    if (directory.equals(".")) directory = "";
    String relative = directory.isEmpty() ? name : directory + "/" + name;

    List<String> components = new ArrayList<>();
    for (String component : relative.split("/", -1)) {
      if (component.equals(".")) continue;
      checkComponent(component);
      components.add(component);
    }
    if (components.isEmpty()) throw new Refusal("Empty FTB file path");
    return String.join("/", components);
  }

  private static void checkComponent(String component) {
    if (component.isEmpty()
        || component.equals("..")
        || component.contains(":")
        || component.endsWith(".")
        || component.endsWith(" ")) {
      throw new Refusal("Unsafe FTB path component");
    }
    for (int i = 0; i < component.length(); i++) {
      char c = component.charAt(i);
      if (c < 32 || c == 127) throw new Refusal("Control character in FTB path");
    }
    int dot = component.indexOf('.');
    String stem = dot < 0 ? component : component.substring(0, dot);
    if (RESERVED_NAMES.contains(stem.toUpperCase(Locale.ROOT))) {
      throw new Refusal("Reserved Windows path component");
    }
  }

  /** A published digest in lower case, or null when it is missing or blank. */
  private static String digest(String value, int hexChars) {
    if (value == null || value.isBlank()) return null;
    if (value.length() != hexChars || !HEX.matcher(value).matches()) {
      throw new Refusal("Malformed FTB checksum");
    }
    return value.toLowerCase(Locale.ROOT);
  }

  private static int codePoints(String text) {
    return text.codePointCount(0, text.length());
  }

  private static String render(
      Manifest manifest,
      List<Target> targets,
      List<KeptFile> files,
      List<String> blocked,
      long serverOnlySkipped,
      long recommended,
      long minimum)
      throws IOException {
    StringWriter text = new StringWriter();
    JsonWriter out = new JsonWriter(text);
    out.setHtmlSafe(false);
    out.beginObject();
    out.name("id").value(manifest.id);
    out.name("parent").value(manifest.parent);
    out.name("name").value(manifest.name);
    out.name("targets").beginArray();
    for (Target target : targets) {
      out.beginObject();
      out.name("id").value(target.id);
      out.name("version").value(target.version);
      out.name("name").value(target.name);
      out.name("type").value(target.type);
      out.name("updated").value(target.updated);
      out.endObject();
    }
    out.endArray();
    out.name("files").beginArray();
    for (KeptFile file : files) {
      out.beginObject();
      out.name("path").value(file.path);
      if (file.url != null) out.name("url").value(file.url);
      out.name("size").value(file.size);
      out.name("optional").value(file.optional);
      if (file.sha1 != null) out.name("sha1").value(file.sha1);
      if (file.sha256 != null) out.name("sha256").value(file.sha256);
      if (file.sha512 != null) out.name("sha512").value(file.sha512);
      out.endObject();
    }
    out.endArray();
    out.name("blocked").beginArray();
    for (String entry : blocked) out.value(entry);
    out.endArray();
    out.name("server_only_skipped").value(serverOnlySkipped);
    out.name("recommended_memory_mb").value(recommended);
    out.name("minimum_memory_mb").value(minimum);
    out.endObject();
    out.close();
    return text.toString();
  }
}
