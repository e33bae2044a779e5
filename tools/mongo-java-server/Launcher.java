// Starts mongo-java-server's in-memory backend on a loopback port for tests and the sandbox:
//   java -cp ... Launcher [PORT]   (0 or nothing: a free port)
// Prints the port on the first line once it accepts connections; serves until its standard input
// closes or it is terminated.
import de.bwaldvogel.mongo.MongoServer;
import de.bwaldvogel.mongo.backend.memory.MemoryBackend;

import java.net.InetSocketAddress;

public final class Launcher {
    public static void main(String[] args) throws Exception {
        int port = args.length > 0 ? Integer.parseInt(args[0]) : 0;
        MongoServer server = new MongoServer(new MemoryBackend());
        server.bind("127.0.0.1", port);
        System.out.println(server.getLocalAddress().getPort());
        System.out.flush();
        boolean foreground = args.length > 1 && args[1].equals("--until-stdin-closes");
        if (foreground) {
            while (System.in.read() != -1) {
            }
            server.shutdownNow();
            return;
        }
        Thread.currentThread().join();
    }
}
