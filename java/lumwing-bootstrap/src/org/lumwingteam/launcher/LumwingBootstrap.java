package org.lumwingteam.launcher;

import java.io.DataInputStream;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The main class of a game started by Vantor. The launcher keeps the player's session off the
 * command line: it writes one frame to standard input (a 32-bit big-endian length, then that
 * many bytes of UTF-8) and puts a placeholder wherever the game's arguments need the session.
 * This class reads the frame, fills the placeholders in and starts the game's real main class,
 * named by the first argument.
 */
public final class LumwingBootstrap {
  private static final String PLACEHOLDER = "__VANTOR_LUMWING_SESSION__";
  private static final int MAX_SESSION_BYTES = 65536;

  private LumwingBootstrap() {}

  public static void main(String[] args) throws Throwable {
    if (args.length == 0) {
      throw new IllegalArgumentException("Missing game entry point");
    }
    String session = readSession();
    String[] gameArgs = new String[args.length - 1];
    for (int i = 1; i < args.length; i++) {
      gameArgs[i - 1] = args[i].replace(PLACEHOLDER, session);
    }
    Method main = Class.forName(args[0]).getMethod("main", String[].class);
    try {
      main.invoke(null, (Object) gameArgs);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  private static String readSession() throws IOException {
    DataInputStream in = new DataInputStream(System.in);
    int length = in.readInt();
    if (length < 1 || length > MAX_SESSION_BYTES) {
      throw new IllegalArgumentException("Invalid Lumwing session");
    }
    byte[] bytes = new byte[length];
    try {
      in.readFully(bytes);
      in.close();
      return new String(bytes, StandardCharsets.UTF_8);
    } finally {
      Arrays.fill(bytes, (byte) 0);
    }
  }
}
