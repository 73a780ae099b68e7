//! Secure WebSocket relays through the launcher's relay bridge: the bridge hands out a
//! loopback address per relay URL and carries its connections to the relay over TLS. Invite
//! codes keep carrying the public relay address; the loopback one never leaves the machine.

use std::io::{self, BufRead, BufReader, Read, Write};
use std::net::{SocketAddr, TcpStream};
use std::time::Duration;

const BRIDGE_VARIABLE: &str = "VANTOR_NORVALE_WSS_BRIDGE";
const BRIDGE_TIME_LIMIT: Duration = Duration::from_secs(3);
const TOKEN_DIGITS: usize = 64;
const MAX_RELAY_ADDRESS_BYTES: usize = 255;
const MAX_ANSWER_BYTES: u64 = 128;

fn invalid_input(text: &str) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidInput, text.to_string())
}

fn invalid_data(text: &str) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, text.to_string())
}

/// The loopback address the launcher's relay bridge keeps for `address`.
pub fn resolve(address: &str) -> io::Result<Vec<SocketAddr>> {
    let value = std::env::var(BRIDGE_VARIABLE).map_err(|_| {
        io::Error::new(
            io::ErrorKind::NotFound,
            "Start Norvale through Vantor to use a secure WebSocket relay",
        )
    })?;
    let (control, token) = value
        .split_once('/')
        .ok_or_else(|| invalid_input("The relay bridge value has no token"))?;
    let control: SocketAddr = control
        .parse()
        .map_err(|error: std::net::AddrParseError| invalid_input(&error.to_string()))?;
    if !control.ip().is_loopback() {
        return Err(invalid_input("The relay bridge is not on this machine"));
    }
    if token.len() != TOKEN_DIGITS || !token.bytes().all(|b| b.is_ascii_hexdigit()) {
        return Err(invalid_input("The relay bridge token is malformed"));
    }
    if address.len() > MAX_RELAY_ADDRESS_BYTES {
        return Err(invalid_input("The relay address is too long"));
    }
    if address.chars().any(char::is_whitespace) {
        return Err(invalid_input("The relay address contains white space"));
    }

    let mut stream = TcpStream::connect_timeout(&control, BRIDGE_TIME_LIMIT)?;
    stream.set_read_timeout(Some(BRIDGE_TIME_LIMIT))?;
    stream.set_write_timeout(Some(BRIDGE_TIME_LIMIT))?;
    let mut request = String::with_capacity(token.len() + address.len() + 2);
    request.push_str(token);
    request.push(' ');
    request.push_str(address);
    request.push('\n');
    stream.write_all(request.as_bytes())?;

    let mut line = Vec::new();
    BufReader::new(stream.take(MAX_ANSWER_BYTES)).read_until(b'\n', &mut line)?;
    if line.last() != Some(&b'\n') {
        return Err(io::Error::new(
            io::ErrorKind::Other,
            "The launcher refused this relay URL",
        ));
    }
    let text = std::str::from_utf8(&line)
        .map_err(|_| invalid_data("The relay bridge answered something other than text"))?;
    let local: SocketAddr = text
        .trim()
        .parse()
        .map_err(|error: std::net::AddrParseError| invalid_data(&error.to_string()))?;
    if !local.ip().is_loopback() || local.port() == 0 {
        return Err(invalid_data("The relay bridge answered an address off this machine"));
    }
    Ok(vec![local])
}
