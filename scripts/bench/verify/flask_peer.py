"""The benchmark's peer: the same verification page served by a Flask application
that opens one database connection per request.

    /usr/bin/python3 flask_peer.py [port]      (database settings from TARNVIK_DB_*)

Port 0 (the default) takes a free port; the address served is printed first.
"""
import logging
import os
import sys

import pymysql
import pymysql.cursors
from flask import Flask, render_template_string
from werkzeug.serving import make_server

PAGE = """<!doctype html>
<html>
  <head>
    <meta name="viewport" content="width=device-width,initial-scale=1">
    <title>Verificação de Pesagem</title>
    <style>
      body{font-family: Arial, sans-serif; padding:20px; max-width:600px;margin:auto}
      .card{border-radius:8px;border:1px solid #ddd;padding:16px;box-shadow:0 2px 6px rgba(0,0,0,0.05)}
      h1{margin-top:0}
      .field{margin:8px 0}
      .missing{color:#a00}
    </style>
  </head>
  <body>
    <div class="card">
      <h1>Verificação de Pesagem</h1>
{% if row %}      <div class="field"><strong>ID:</strong> {{ row['id'] }}</div>
      <div class="field"><strong>Usuário:</strong> {{ row['Users'] }}</div>
      <div class="field"><strong>Lote:</strong> {{ row['batch'] }}</div>
      <div class="field"><strong>Peso:</strong> {{ row['weight'] }}</div>
      <div class="field"><strong>Quantidade:</strong> {{ row['Amount'] }}</div>
      <div class="field"><strong>Data:</strong> {{ row['date'] }}</div>
{% else %}      <p class="missing">Registro não encontrado ou QR inválido.</p>
{% endif %}    </div>
  </body>
</html>
"""

app = Flask(__name__)
app.jinja_env.keep_trailing_newline = True


def connect():
    return pymysql.connect(
        host=os.environ.get("TARNVIK_DB_HOST", "127.0.0.1"),
        port=int(os.environ.get("TARNVIK_DB_PORT", "3306")),
        user=os.environ.get("TARNVIK_DB_USER", "tarnuser"),
        password=os.environ["TARNVIK_DB_PASSWORD"],
        database=os.environ.get("TARNVIK_DB_NAME", "tarnvik"),
        charset="utf8mb4",
        cursorclass=pymysql.cursors.DictCursor,
    )


@app.route("/request/<token>")
def page(token):
    connection = connect()
    try:
        with connection.cursor() as cursor:
            cursor.execute("SELECT * FROM requests WHERE qr_token = %s", (token,))
            row = cursor.fetchone()
    finally:
        connection.close()
    html = render_template_string(PAGE, row=row)
    return html, (200 if row else 404), {"Content-Type": "text/html; charset=utf-8"}


if __name__ == "__main__":
    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = make_server("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0, app, threaded=True)
    print(f"serving http://127.0.0.1:{server.server_port}", flush=True)
    server.serve_forever()
